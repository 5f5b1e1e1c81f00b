# The rhythm engine: pure C++17, no framework include. One definition for
# the Linux build and the Windows suite (whose compiler takes the engine's
# Windows branches); the including project sets BEATLOOM_ROOT and
# OWN_WARNINGS and has found Threads.
file(GLOB ENGINE_SOURCES CONFIGURE_DEPENDS ${BEATLOOM_ROOT}/plugin/engine/*.cpp)
add_library(beatloom_engine STATIC ${ENGINE_SOURCES})
target_include_directories(beatloom_engine PUBLIC ${BEATLOOM_ROOT}/plugin/engine)
target_compile_options(beatloom_engine PRIVATE ${OWN_WARNINGS})
target_link_libraries(beatloom_engine PUBLIC Threads::Threads)

# The processor's framework-free parameter table and its reading into the
# generator's settings: linked by the engine tests, whose cases are parameter
# values, and by the test hosts, which check the modules against the table.
add_library(beatloom_parameter_table STATIC
  ${BEATLOOM_ROOT}/plugin/processor/ParameterSpecs.cpp ${BEATLOOM_ROOT}/plugin/processor/JobSettings.cpp)
target_include_directories(beatloom_parameter_table PUBLIC ${BEATLOOM_ROOT}/plugin/processor)
target_compile_options(beatloom_parameter_table PRIVATE ${OWN_WARNINGS})
target_link_libraries(beatloom_parameter_table PUBLIC beatloom_engine)
