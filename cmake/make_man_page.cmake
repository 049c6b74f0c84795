# Writes korvel.1 from the program's own --help texts, so that the page cannot drift from them.
# Arguments: -DKORVEL=<the built program> -DOUTPUT=<korvel.1> -DVERSION=<x.y>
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
string(APPEND page ".SH SEE ALSO\nThe README of the Korvel sources.\n")
file(WRITE ${OUTPUT} "${page}")
