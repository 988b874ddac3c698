# Run after a program is built: writes what is installed beside it.
#   -DTOOL=path/to/hexlane -DOUT=dir       man pages of the tool and its commands, bash and zsh completion
#   -DSIM=path/to/hexlane-sim -DVERSION=v -DOUT=dir   the simulator's man page, from its --help
if(TOOL)
  execute_process(COMMAND ${TOOL} man-pages ${OUT}/man COMMAND_ERROR_IS_FATAL ANY)
  file(MAKE_DIRECTORY ${OUT}/completion)
  execute_process(COMMAND ${TOOL} completion bash OUTPUT_FILE ${OUT}/completion/hexlane COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${TOOL} completion zsh OUTPUT_FILE ${OUT}/completion/_hexlane COMMAND_ERROR_IS_FATAL ANY)
elseif(SIM)
  execute_process(COMMAND ${SIM} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "${SIM}" "hexlane-sim" help "${help}")
  # The first line is "hexlane-sim: what it is".
  string(REGEX MATCH "^hexlane-sim: ([^\n]*)\n" _ "${help}")
  set(what "${CMAKE_MATCH_1}")
  string(FIND "${help}" "\n" eol)
  math(EXPR eol "${eol} + 1")
  string(SUBSTRING "${help}" ${eol} -1 help)
  string(REPLACE "\\" "\\e" help "${help}")
  # A line may not start with a roff control character.
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "${help}")
  string(REPLACE "\\" "\\e" what "${what}")
  file(MAKE_DIRECTORY ${OUT}/man)
  file(WRITE ${OUT}/man/hexlane-sim.1
       ".TH HEXLANE-SIM 1 \"\" \"hexlane ${VERSION}\" \"User Commands\"\n"
       ".SH NAME\nhexlane-sim \\- ${what}\n"
       ".SH SYNOPSIS\n.B hexlane-sim\n[\\fIOPTIONS\\fR]\n"
       ".SH DESCRIPTION\n.nf\n${help}.fi\n"
       ".SH SEE ALSO\n.BR hexlane (1)\n")
else()
  message(FATAL_ERROR "tool_docs.cmake: give TOOL or SIM")
endif()
