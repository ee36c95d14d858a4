# Releases give the same bytes wherever and whenever they are built: no build
# folder in the binaries and no link time in the Windows executable.
# scripts/release.sh turns this on; its SOURCE_DATE_EPOCH covers the package.
option(TOVARIX_REPRODUCIBLE "map build paths away and leave out time stamps (releases)" OFF)
if(TOVARIX_REPRODUCIBLE)
  # GCC tries the last map first: the build folder may sit inside the sources.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  if(WIN32)
    # mingw's ld writes the link time into the PE header unless told not to.
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()
