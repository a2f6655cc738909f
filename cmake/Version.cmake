# One version number for every program: the project's, in a generated header
# (QuillmarkVersion.h: QM_VERSION). A target that shows it links qm_version;
# only the files that include the header are rebuilt when the number changes.
set(QM_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/QuillmarkVersion.h.in ${QM_GENERATED_DIR}/QuillmarkVersion.h @ONLY)
add_library(qm_version INTERFACE)
target_include_directories(qm_version INTERFACE ${QM_GENERATED_DIR})
