# Warnings, hardening and the build's sanitizer, in one interface target that
# every target of the project links: what a target is built with shows in its
# own declaration, and nothing comes from folder-wide options.
add_library(orvane_options INTERFACE)
target_compile_options(orvane_options INTERFACE -Wall -Wextra -Wshadow -Wformat=2 -fstack-protector-strong)
if(ORVANE_WERROR)
  target_compile_options(orvane_options INTERFACE -Werror)
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT ORVANE_SANITIZE)
  target_compile_definitions(orvane_options INTERFACE _FORTIFY_SOURCE=2)
endif()
target_link_options(orvane_options INTERFACE -Wl,-z,relro,-z,now)
# Position-independent code everywhere: executables are PIE, and the static
# libraries go into the window's module as well.
set_target_properties(orvane_options PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)

# A target whose property ORVANE_SANS_SANITIZER is set is built without the
# sanitizer: code loaded into processes that do not carry its runtime.
set(orvane_avec_sanitizer "$<NOT:$<BOOL:$<TARGET_PROPERTY:ORVANE_SANS_SANITIZER>>>")
if(ORVANE_SANITIZE STREQUAL "asan")
  target_compile_options(orvane_options INTERFACE
    "$<${orvane_avec_sanitizer}:-fsanitize=address;-fsanitize=undefined;-fno-sanitize-recover=undefined;-fno-omit-frame-pointer>")
  target_link_options(orvane_options INTERFACE
    "$<${orvane_avec_sanitizer}:-fsanitize=address;-fsanitize=undefined>")
elseif(ORVANE_SANITIZE STREQUAL "tsan")
  target_compile_options(orvane_options INTERFACE
    "$<${orvane_avec_sanitizer}:-fsanitize=thread;-fno-omit-frame-pointer>")
  target_link_options(orvane_options INTERFACE "$<${orvane_avec_sanitizer}:-fsanitize=thread>")
elseif(ORVANE_SANITIZE)
  message(FATAL_ERROR "ORVANE_SANITIZE must be asan or tsan")
endif()

if(ORVANE_FUZZ)
  # The fuzz targets link the relay's and the signing layer's libraries: they
  # carry the address and undefined-behaviour checks only in such a build.
  if(NOT ORVANE_SANITIZE STREQUAL "asan")
    message(FATAL_ERROR "ORVANE_FUZZ needs -DORVANE_SANITIZE=asan")
  endif()
  # Coverage for libFuzzer in every library the targets link.
  target_compile_options(orvane_options INTERFACE "$<${orvane_avec_sanitizer}:-fsanitize=fuzzer-no-link>")
endif()

# Fails the configuration when a target of the project does not link
# orvane_options, so that no target is built with other flags by omission,
# or when it compiles a source from outside its own folder (files generated
# in the build folder aside): each folder's code is built by its own targets.
function(orvane_verifier_options dossier)
  get_property(cibles DIRECTORY "${dossier}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(cible IN LISTS cibles)
    get_target_property(type ${cible} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(liens ${cible} LINK_LIBRARIES)
      if(NOT "orvane_options" IN_LIST liens)
        message(FATAL_ERROR "${cible} (${dossier}) does not link orvane_options")
      endif()
      get_target_property(sources ${cible} SOURCES)
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dossier}" NORMALIZE OUTPUT_VARIABLE chemin)
        cmake_path(IS_PREFIX dossier "${chemin}" NORMALIZE a_soi)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${chemin}" NORMALIZE genere)
        if(NOT a_soi AND NOT genere)
          message(FATAL_ERROR "${cible} (${dossier}) compiles ${source}, outside its folder")
        endif()
      endforeach()
    endif()
  endforeach()
  get_property(sous DIRECTORY "${dossier}" PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS sous)
    orvane_verifier_options("${d}")
  endforeach()
endfunction()
