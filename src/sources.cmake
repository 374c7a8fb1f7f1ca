# The sources of truvel_core, listed by hand so that a stray file in src/
# is never built in unseen. Included by CMakeLists.txt and by the stand-alone
# fuzz build; paths are relative to this folder.
set(TRUVEL_CORE_SOURCE_NAMES
  export/file_request.cpp
  export/scan_board.cpp
  export/write_stored_message.cpp
  formats/areas_file.cpp
  formats/byte_fields.cpp
  formats/control_lines.cpp
  formats/dates.cpp
  formats/message_base.cpp
  formats/request_list.cpp
  formats/stored_message.cpp
  formats/request_intent.cpp
  formats/toss_intent.cpp
  host/clock.cpp
  host/console.cpp
  host/file.cpp
  host/file_system.cpp
  host/locks.cpp
  host/path_access.cpp
  host/system.cpp
  host/temporary_files.cpp
  import/append_message.cpp
  import/classify_message.cpp
  import/netmail_selection.cpp
  import/survey_directory.cpp
  import/toss_batch.cpp
  import/toss_directory.cpp
  import/toss_recovery.cpp
  report/board_lock_held.cpp
  report/report_forms.cpp
  report/failure_codes.cpp
  run/board_command.cpp
  run/check_node.cpp
  run/command_line.cpp
  run/exit_statuses.cpp
  run/list_board.cpp
  run/long_options.cpp
  run/output.cpp
  run/parameter_file.cpp
  run/post_message.cpp
  run/run_sequence.cpp
  text/ascii.cpp
  text/numbers.cpp
  text/words.cpp)
list(TRANSFORM TRUVEL_CORE_SOURCE_NAMES PREPEND ${CMAKE_CURRENT_LIST_DIR}/ OUTPUT_VARIABLE TRUVEL_CORE_SOURCES)
