# The Windows installer is made by NSIS from build-windows/bin (scripts/package
# --windows, packaging/windows/quillmark.nsi); here only the files it takes
# from the build: main.xml with this version.
configure_file(${CMAKE_SOURCE_DIR}/packaging/main.xml.in ${CMAKE_BINARY_DIR}/packaging/main.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/main.xml.in ${CMAKE_BINARY_DIR}/bin/main.xml @ONLY)
