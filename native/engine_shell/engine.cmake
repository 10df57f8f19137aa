include_guard(GLOBAL)
# pylarix_engine(NAME SHADER <file in shader/> SOURCES <core sources>... ENTRIES <entry:stage>...
#                HOST_SOURCES <sources>... HOST_DEPS <targets>...
#                WIN32_SOURCES <sources>... WIN32_DEPS <targets>...)
# An engine behind its plain C interface: the portable core pylarix_<NAME> with the shader's text
# built in (shader/<stem>_shader_source.cpp.in receives it as @SHADER_TEXT@), and its port: on
# this machine pylarix_<NAME>_host, with the shader's entry points compiled to SPIR-V as
# `<stem>_<entry>_spirv` when the engine is built; on Windows pylarix_<NAME>_win32 (Direct3D 11,
# the shader compiled by D3DCompile at every start, presenting through pylarix_engine_shell_win32).
if(NOT WIN32)
  include(${CMAKE_SOURCE_DIR}/native/gpu/spirv.cmake)
else()
  # What both Windows ports present into (win32/texture_presentation.h).
  add_library(pylarix_engine_shell_win32 STATIC ${CMAKE_CURRENT_LIST_DIR}/win32/texture_presentation.cpp)
  target_include_directories(pylarix_engine_shell_win32 PUBLIC ${CMAKE_SOURCE_DIR}/native)
  target_link_libraries(pylarix_engine_shell_win32 PUBLIC d3d11)
endif()

function(pylarix_engine name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHADER" "SOURCES;ENTRIES;HOST_SOURCES;HOST_DEPS;WIN32_SOURCES;WIN32_DEPS")
  set(shader_source ${CMAKE_CURRENT_SOURCE_DIR}/shader/${arg_SHADER})
  get_filename_component(stem ${arg_SHADER} NAME_WE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${shader_source})
  file(READ ${shader_source} SHADER_TEXT)
  set(text_source ${CMAKE_CURRENT_BINARY_DIR}/${stem}_shader_source.cpp)
  configure_file(shader/${stem}_shader_source.cpp.in ${text_source} @ONLY)

  add_library(pylarix_${name} STATIC ${arg_SOURCES} ${text_source})
  target_include_directories(pylarix_${name} PUBLIC ${CMAKE_SOURCE_DIR}/native)
  find_package(Threads REQUIRED)
  target_link_libraries(pylarix_${name} PUBLIC Threads::Threads)
  if(WIN32)
    if(arg_WIN32_SOURCES)
      add_library(pylarix_${name}_win32 STATIC ${arg_WIN32_SOURCES})
      target_link_libraries(pylarix_${name}_win32 PUBLIC pylarix_${name} pylarix_engine_shell_win32 ${arg_WIN32_DEPS})
    endif()
    return()
  endif()

  pylarix_spirv(spirv_sources ${stem} ${shader_source} ${arg_ENTRIES})
  add_library(pylarix_${name}_host STATIC ${arg_HOST_SOURCES} ${spirv_sources})
  target_link_libraries(pylarix_${name}_host PUBLIC pylarix_${name} ${arg_HOST_DEPS})
endfunction()
