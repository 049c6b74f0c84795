# Writes korvel.1 from the program's own --help texts, so that the page cannot drift from them,
# and with -DGZIP beside it korvel.1.gz, as Debian installs man pages.
# Arguments: -DKORVEL=<the built program> -DOUTPUT=<korvel.1> -DVERSION=<x.y> [-DGZIP=<gzip>]
function(help_of out)
  execute_process(COMMAND ${KORVEL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "korvel ${ARGN} --help failed (${status})")
  endif()
  # roff: a backslash is written \e; a line may not start with a dot or an apostrophe.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(main_help)
# The commands are the lines under "Subcommands:" of the main help.
string(REGEX MATCH "Subcommands:\n(.*)" commands_block "${main_help}")
string(REGEX MATCHALL "\n  ([a-z]+) " command_lines "\n${CMAKE_MATCH_1}")
set(page ".TH KORVEL 1 \"\" \"korvel ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nkorvel \\- decode TRF7970A SPI captures into the chip's own terms\n")
string(APPEND page ".SH SYNOPSIS\n.B korvel\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${main_help}.fi\n")
foreach(line ${command_lines})
  string(STRIP "${line}" command)
  help_of(command_help ${command})
  string(APPEND page ".SH \"korvel ${command}\"\n.nf\n${command_help}.fi\n")
endforeach()
# The exit statuses are the footer of the main help, in its own words.
string(REGEX MATCH "Exit status: ([^\n]*(\n[^\n]+)*)" exit_block "${main_help}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "korvel --help names no exit status")
endif()
string(REPLACE "\n" " " exit_status "${CMAKE_MATCH_1}")
string(APPEND page ".SH \"EXIT STATUS\"\n${exit_status}\n")
# Each example a command and what it does (no semicolons: they would split the list).
set(examples
    "korvel decode examples/trf7970a_iso15693_inventory.vcd"
    "The transaction listing of the bundled sample capture, with the summary on standard error."
    "korvel decode capture.sr --detect --fail-on-error -o listing.txt"
    "Settings found from the capture's own lines, and exit status 4 when it holds errors."
    "korvel decode capture.vcd --register \"ISO Control\" --from 1.2ms --to 1.4ms"
    "Only the operations that access ISO Control in a window of the capture."
    "korvel decode capture.vcd --trace"
    "The radio conversation: requests, answers, and the chip's own events."
    "korvel decode capture.vcd --pcap trace.pcapng"
    "The radio trace as pcapng, for Wireshark or tshark."
    "korvel registers capture.vcd --at 1ms"
    "Every register as the chip held it 1 ms after the trigger."
    "korvel diff good.vcd bad.vcd"
    "The operations that differ, as diff -u shows lines, and exit status 1 when any do."
    "korvel view capture.vcd -o capture.html"
    "A self-contained HTML page with the lines, the bubbles, the operations and the radio trace."
    "korvel detect capture.vcd"
    "The lines and the SPI mode, found from the capture's edges.")
string(APPEND page ".SH EXAMPLES\n")
list(LENGTH examples count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR next "${index} + 1")
  list(GET examples ${index} command)
  list(GET examples ${next} meaning)
  string(REPLACE "-" "\\-" command "${command}")
  string(APPEND page ".TP\n.B ${command}\n${meaning}\n")
endforeach()
string(APPEND page ".SH SEE ALSO\nThe README of the Korvel sources.\n")
file(WRITE ${OUTPUT} "${page}")
if(GZIP)
  # -n: no name or time in the header, so that the same page gives the same bytes.
  execute_process(COMMAND ${GZIP} -9nf -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} could not compress ${OUTPUT} (${status})")
  endif()
endif()
