# Hardening of everything we build, as Debian builds its own packages: the
# flags come from dpkg-buildflags with every hardening feature on (fortified
# libc calls, the stack protector, a read-only relocation table resolved at
# start, bindnow). The build type keeps choosing optimisation and debug
# information, so -O and -g are left out; so is -ffile-prefix-map, which only
# serves reproducible builds and depends on the folder cmake ran in.
# _FORTIFY_SOURCE needs an optimised build (glibc warns otherwise, and our
# warnings are errors), so it goes only to the optimised configurations.
option(ORVABSL_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)

function(orva_dpkg_buildflags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${ORVA_DPKG_BUILDFLAGS} --get ${kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${rc})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9sgz]?|ffile-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(ORVABSL_HARDENING AND NOT ORVABSL_FUZZ)
  find_program(ORVA_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT ORVA_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found (package dpkg-dev): building without hardening flags")
  else()
    orva_dpkg_buildflags(CPPFLAGS cppflags)
    orva_dpkg_buildflags(CXXFLAGS cxxflags)
    orva_dpkg_buildflags(LDFLAGS ldflags)
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    foreach(flag IN LISTS cppflags)
      if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options("$<${optimised}:${flag}>")
      else()
        add_compile_options("${flag}")
      endif()
    endforeach()
    add_compile_options(${cxxflags})
    add_link_options(${ldflags})
    message(STATUS "Hardening flags from dpkg-buildflags: ${cppflags} ${cxxflags} ${ldflags}")
  endif()
endif()
