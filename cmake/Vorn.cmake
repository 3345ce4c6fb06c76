# Build helpers: every folder is globbed, so adding a source or test file needs no CMake edit.

function(vorn_find_dependencies)
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  find_package(pugixml REQUIRED)
  find_package(fmt REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(Microsoft.GSL REQUIRED)
  find_package(CURL REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  # Debian's libzip CMake package names tool binaries that libzip-dev does not install.
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
  pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
  # The window layer paints with cairo and draws text through Pango.
  pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)

  add_library(vorn_deps INTERFACE)
  target_link_libraries(vorn_deps INTERFACE
    pugixml::pugixml fmt::fmt nlohmann_json::nlohmann_json Microsoft.GSL::GSL CURL::libcurl
    PkgConfig::LIBZIP PkgConfig::SODIUM PkgConfig::ZLIB Threads::Threads)
  target_include_directories(vorn_deps INTERFACE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(vorn_deps INTERFACE -Wall -Wextra -Wpedantic)

  if(VORN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(VORN_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(VORN_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
  # The sanitizers' check data is mostly pointers, and its relocations took a third of every
  # checked executable: packed, the test builds take much less disk.
  if(VORN_SANITIZE OR VORN_FUZZ OR VORN_TSAN)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" VORN_LINKER_PACKS_RELOCS)
    if(VORN_LINKER_PACKS_RELOCS)
      add_link_options(-Wl,-z,pack-relative-relocs)
    endif()
  endif()
  set(HTTPLIB_FOUND ${HTTPLIB_FOUND} PARENT_SCOPE)
  set(GTK3_FOUND ${GTK3_FOUND} PARENT_SCOPE)
endfunction()

# vorn_library(NAME DIR DEPS ...): static library vorn_NAME from DIR/*.cpp (an interface
# library while the folder has no sources yet).
function(vorn_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(vorn_${name} STATIC ${sources})
    target_link_libraries(vorn_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(vorn_${name} INTERFACE)
    target_link_libraries(vorn_${name} INTERFACE ${ARG_DEPS})
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/extra.cmake)
    include(${CMAKE_SOURCE_DIR}/${dir}/extra.cmake)
  endif()
endfunction()

# Stand-ins: standins/NAME/*.cpp becomes the executable vorn-NAME.
function(vorn_standin name)
  set(dir ${CMAKE_SOURCE_DIR}/standins/${name})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(vorn-${name} ${sources})
  target_link_libraries(vorn-${name} PRIVATE vorn_deps vorn_fixture_common)
  if(HTTPLIB_FOUND)
    target_link_libraries(vorn-${name} PRIVATE PkgConfig::HTTPLIB)
  endif()
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
  set_property(GLOBAL APPEND PROPERTY VORN_STANDIN_TARGETS vorn-${name})
endfunction()

# Test suites: tests/SUITE/*.cpp becomes tests_SUITE; every test carries the label SUITE.
# End-to-end tests are grouped by subsystem: tests/e2e/e2e_SUB*.cpp becomes tests_e2e_SUB, labelled
# both "e2e" and SUB.
function(vorn_test_suite suite)
  set(dir ${CMAKE_SOURCE_DIR}/tests/${suite})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(suite STREQUAL "e2e")
    set(groups)
    foreach(src ${sources})
      get_filename_component(name ${src} NAME_WE)
      string(REGEX REPLACE "^e2e_([a-z]+).*$" "\\1" group ${name})
      list(APPEND groups ${group})
      list(APPEND group_${group} ${src})
    endforeach()
    list(REMOVE_DUPLICATES groups)
    foreach(group ${groups})
      vorn_test_executable(tests_e2e_${group} "e2e;${group}" vorn_app ${group_${group}})
      get_property(standins GLOBAL PROPERTY VORN_STANDIN_TARGETS)
      if(standins)
        add_dependencies(tests_e2e_${group} ${standins})
      endif()
    endforeach()
    return()
  endif()
  # A suite links only its own library (and what lies below it), so one subsystem's
  # broken build does not stop the others' tests.
  if(suite STREQUAL "platform")
    set(lib vorn_platform_system vorn_platform_ui vorn_platform_simconnect)
  elseif(TARGET vorn_${suite})
    set(lib vorn_${suite})
  else()
    set(lib vorn_app)
  endif()
  # The window tests also run the desktop window.
  if((suite STREQUAL "platform" OR suite STREQUAL "app") AND TARGET vorn_platform_ui_gtk)
    list(APPEND lib vorn_platform_ui_gtk)
  endif()
  vorn_test_executable(tests_${suite} "${suite}" "${lib}" ${sources})
endfunction()

function(vorn_test_executable target labels libs)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE ${libs} vorn_fixture_common GTest::gmock GTest::gtest GTest::gtest_main)
  if(HTTPLIB_FOUND)
    target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB)
  endif()
  target_compile_definitions(${target} PRIVATE
    VORN_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  get_filename_component(dir ${CMAKE_SOURCE_DIR}/tests/${suite} ABSOLUTE)
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
  # Discovered tests take one label through PROPERTIES (a list would be split there); the full
  # list is set by a file that ctest reads after the discovered tests. Every test has its own
  # time limit, well under CTest's, as a backstop to the tests' bounded waits; names carry the
  # case's index or name, never its printed bytes (which differ between builds).
  # End-to-end tests drive whole flights against the stand-ins and get a longer limit.
  set(all_labels "${labels}")
  set(limit 120)
  if("e2e" IN_LIST all_labels)
    set(limit 290)
  endif()
  list(POP_FRONT labels first_label)
  gtest_discover_tests(${target} PROPERTIES LABELS ${first_label} TIMEOUT ${limit} DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
  if(labels)
    set(extra ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${extra}
      "foreach(t \${${target}_TESTS})\n"
      "  set_tests_properties(\${t} PROPERTIES LABELS \"${all_labels}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${extra})
  endif()
endfunction()

# Fuzz targets: tests/fuzz/fuzz_LIB_*.cpp, each linked with libFuzzer and the library vorn_LIB.
function(vorn_fuzz_targets)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    string(REGEX REPLACE "^fuzz_([a-z]+)_.*$" "\\1" lib ${name})
    target_link_libraries(${name} PRIVATE vorn_${lib})
  endforeach()
endfunction()

# Benchmarks: bench/*.cpp, one executable each.
function(vorn_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  if(NOT sources)
    return()
  endif()
  find_package(benchmark REQUIRED)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_link_libraries(bench_${name} PRIVATE vorn_app vorn_fixture_common benchmark::benchmark)
    target_compile_definitions(bench_${name} PRIVATE VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
