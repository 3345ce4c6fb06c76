# The program's end-to-end tests close vorn's window as a window manager would, with an X client
# message (Xvfb runs no window manager).
if(target STREQUAL "tests_e2e_app")
  find_package(X11)
  if(X11_FOUND)
    target_link_libraries(${target} PRIVATE X11::X11)
    target_compile_definitions(${target} PRIVATE VORN_HAVE_X11=1)
  endif()
endif()
