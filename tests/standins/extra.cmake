# The stand-ins' tests run the stand-ins as child processes.
get_property(vorn_standin_targets GLOBAL PROPERTY VORN_STANDIN_TARGETS)
if(vorn_standin_targets)
  add_dependencies(${target} ${vorn_standin_targets})
endif()
