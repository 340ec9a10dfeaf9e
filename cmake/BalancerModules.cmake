# Modules that a program or library of the project loads with dlopen only when a run needs them
# (job/ModuleLoader.h):
#   balancer_add_module(name
#     SOURCES src...            its sources
#     LIBRARIES lib...          what it links (privately)
#     EXPORTS map               the linker version script that names its one or two entries
#     LOADED_BY target)         the target that loads it: building that builds the module
# Built into BALANCER_MODULE_DIR (on every build target's run path), installed beside the
# project's libraries (on the installed programs' run path), linked with every symbol resolved.
function(balancer_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORTS;LOADED_BY" "SOURCES;LIBRARIES")
  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} balancer_warnings)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${arg_EXPORTS}" "LINKER:--no-undefined")
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${BALANCER_MODULE_DIR}
    LINK_DEPENDS ${arg_EXPORTS}
    INSTALL_RPATH "$ORIGIN"
    AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  add_dependencies(${arg_LOADED_BY} ${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
