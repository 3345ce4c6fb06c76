# Included for each end-to-end executable (`target`). The engine's motion tests fly real minutes
# (an approach from 90 s before touchdown behind the reports' 30 s delay), so they get CTest's
# 300 s limit less a margin instead of the usual per-test backstop. The limit is set by a file
# that ctest reads after the discovered tests, hence the deferred registration.
if(target STREQUAL "tests_e2e_engine")
  set(vorn_motion_timeout_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_timeout.cmake)
  file(WRITE ${vorn_motion_timeout_file}
    "foreach(t \${${target}_TESTS})\n"
    "  if(t MATCHES \"^EngineMotionE2e[.]\")\n"
    "    set_tests_properties(\${t} PROPERTIES TIMEOUT 280)\n"
    "  endif()\n"
    "endforeach()\n")
  # The path is baked in now: a deferred call's arguments are evaluated when it runs.
  cmake_language(EVAL CODE "
    cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES [[${vorn_motion_timeout_file}]])")
endif()
