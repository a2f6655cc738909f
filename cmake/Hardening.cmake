# Hardening of every target, as Debian builds its packages: checked libc
# calls (_FORTIFY_SOURCE), a stack protector, and relocations made read-only
# and bound at start (RELRO, BIND_NOW). Position-independent executables are
# Debian gcc's default, and CMAKE_POSITION_INDEPENDENT_CODE asks for them too.
#
# Linux (ELF) only: MinGW would need libssp for the first two. Not with
# sanitizers (QM_SANITIZE): they check memory themselves, and the fortified
# libc calls would hide the ones they intercept.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QM_SANITIZE)
  add_compile_options(-fstack-protector-strong)
  # _FORTIFY_SOURCE works only on optimised code (without -O glibc warns);
  # -U first, as a compiler may define it already with another level.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro,-z,now)
endif()
