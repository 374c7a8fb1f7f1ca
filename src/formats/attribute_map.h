// The attribute bits that a stored message's header and a base record
// share: one row per bit, with the directions that copy it.
#pragma once

#include "formats/message_base.h"
#include "formats/stored_message.h"

namespace truvel {

struct SharedAttribute {
  int headerBit;  // attr::
  int recordBit;  // recordAttr::
  bool tossed;    // the toss copies it from the header into the record
  bool exported;  // the export copies it from the record into the header
};

// In the order the record (and the header) is built. The export sets
// kill-sent by its own rule, and a file request goes out as request-list
// lines, not as a bit.
inline constexpr SharedAttribute sharedAttributes[] = {
    {.headerBit = attr::killSent, .recordBit = recordAttr::killSent, .tossed = true, .exported = false},
    {.headerBit = attr::sent, .recordBit = recordAttr::sent, .tossed = true, .exported = true},
    {.headerBit = attr::fileAttached, .recordBit = recordAttr::fileAttached, .tossed = true, .exported = true},
    {.headerBit = attr::crash, .recordBit = recordAttr::crash, .tossed = true, .exported = true},
    {.headerBit = attr::returnReceiptRequest,
     .recordBit = recordAttr::returnReceiptRequest,
     .tossed = true,
     .exported = true},
    {.headerBit = attr::auditRequest, .recordBit = recordAttr::auditRequest, .tossed = true, .exported = true},
    {.headerBit = attr::isReturnReceipt, .recordBit = recordAttr::isReturnReceipt, .tossed = true, .exported = true},
    {.headerBit = attr::fileRequest, .recordBit = recordAttr::fileRequest, .tossed = true, .exported = false},
};

}  // namespace truvel
