# The rhythm engine: pure C++17, no framework include. One definition for
# the Linux build and the Windows suite (whose compiler takes the engine's
# Windows branches); the including project sets BEATLOOM_ROOT and
# OWN_WARNINGS and has found Threads.
file(GLOB ENGINE_SOURCES CONFIGURE_DEPENDS ${BEATLOOM_ROOT}/plugin/engine/*.cpp)
add_library(beatloom_engine STATIC ${ENGINE_SOURCES})
target_include_directories(beatloom_engine PUBLIC ${BEATLOOM_ROOT}/plugin/engine)
target_compile_options(beatloom_engine PRIVATE ${OWN_WARNINGS})
target_link_libraries(beatloom_engine PUBLIC Threads::Threads)
