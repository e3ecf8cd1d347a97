# zf_engine_component(NAME SOURCES... HEADERS... [LIBS ...])
# An installed component of the engine, from the folder that calls it: the static library
# zf_engine_NAME (zf_engine::NAME, as find_package(zf_engine COMPONENTS NAME) gives it) on the engine and
# LIBS, its HEADERS (in zf_engine/) installed beside the engine's as <zf_engine/X.h>, its CMake targets
# beside the engine's package, and its pkg-config file made from zf_engine_NAME.pc.in here.
function(zf_engine_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;LIBS" ${ARGN})
  set(target zf_engine_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(zf_engine::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC zf_engine ${ARG_LIBS})

  install(TARGETS ${target} EXPORT ${target}Targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  list(TRANSFORM ARG_HEADERS PREPEND zf_engine/)
  install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zf_engine)
  install(EXPORT ${target}Targets NAMESPACE zf_engine:: DESTINATION ${zf_engine_cmake_dir})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${target}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
