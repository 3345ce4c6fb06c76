# The stand-in speaks the client layer's wire protocol through the same source file.
target_sources(vorn-simulator PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/simconnect/sc_wire.cpp)
