// The intent of a file request's lines: written (and flushed) into the
// message directory after the request's stored message has its name and
// before the lines are appended to the node's request list, and removed
// once the record is marked sent and the index flushed. A run that finds
// one left behind tells from the list whether the lines reached it.
//
// The file is text: one line of fields separated by a TAB, ending in LF,
//
//   field    meaning
//   request  the word itself
//   board    the board of the record
//   record   the record's number (from 1)
//   message  the stored message's name
//   list     the request list's name in the outbound
//   before   the list's length before the lines
//   hash     messageHash (export_intent.h) of the stored message's bytes,
//            16 hex digits (left
//            out by earlier builds: their message cannot be told as ours)
//
// then the lines themselves as appended (each ending in CR LF), and the
// last line "end 1 <hash>" that seals the rest (see toss_intent.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace truvel {

/// The intent's name in a message directory; a dot name, which no listing
/// of messages takes.
inline constexpr const char* requestIntentName = ".truvel-request.intent";

struct RequestIntent {
  int16_t board = 0;
  int32_t record = 0;
  std::string message;
  std::string list;
  int64_t before = 0;
  std::string lines;
  std::optional<uint64_t> messageHash;
};

std::string encodeRequestIntent(const RequestIntent& intent);

/// What an intent holds; nothing when the bytes are not a whole intent
/// (empty, torn or damaged), which a run treats as no intent at all.
std::optional<RequestIntent> decodeRequestIntent(std::string_view bytes);

}  // namespace truvel
