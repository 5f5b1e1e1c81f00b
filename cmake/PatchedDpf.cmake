# The framework tree every test binary is built from: Debian's dpf-source
# with our patches (patches/dpf) applied, the same copy the modules are built
# from. Made here when missing or out of date (patches/make-dpf-tree.sh does
# nothing while its stamp matches); configuring again follows patch changes.
# Expects BEATLOOM_ROOT, the project's root folder.
set(DPF_SOURCE "/usr/share/dpf" CACHE PATH "Debian's DISTRHO Plugin Framework (dpf-source), never changed")
set(DPF_PATH "${BEATLOOM_ROOT}/build/dpf-patched" CACHE PATH "Our patched copy of the framework tree")

get_filename_component(dpf_source_real "${DPF_SOURCE}" REALPATH)
get_filename_component(dpf_path_real "${DPF_PATH}" REALPATH)
if(dpf_source_real STREQUAL dpf_path_real)
  message(FATAL_ERROR "DPF_PATH is the framework's own folder; it must be the patched copy (build/dpf-patched)")
endif()

file(GLOB DPF_PATCHES ${BEATLOOM_ROOT}/patches/dpf/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${DPF_PATCHES} ${BEATLOOM_ROOT}/patches/make-dpf-tree.sh)
execute_process(COMMAND sh ${BEATLOOM_ROOT}/patches/make-dpf-tree.sh ${DPF_SOURCE} ${DPF_PATH}
  RESULT_VARIABLE dpf_tree_result)
if(NOT dpf_tree_result EQUAL 0)
  message(FATAL_ERROR "The patched framework tree could not be made (see the message above)")
endif()
