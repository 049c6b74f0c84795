# Writes the shell completions from the program's own option tables (korvel completions SHELL).
# Arguments: -DKORVEL=<the built program> -DSHELL=<bash|zsh|fish> -DOUTPUT=<the script>
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${KORVEL} completions ${SHELL} OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "korvel completions ${SHELL} failed (${status})")
endif()
