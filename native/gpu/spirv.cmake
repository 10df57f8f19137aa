# pylarix_spirv(OUT_VAR PREFIX SOURCE ENTRY:STAGE...) compiles each entry point of an HLSL source
# with glslang's HLSL front end when the engine is built and embeds the SPIR-V as
# `<PREFIX>_<entry>_spirv`; OUT_VAR receives the generated sources. HLSL keeps its cbuffer
# packing; t, s and b registers get separate Vulkan bindings (s + 4, b + 8).
find_program(GLSLANG glslangValidator REQUIRED)
function(pylarix_spirv out_var prefix source)
  set(generated)
  foreach(entry_stage ${ARGN})
    string(REPLACE ":" ";" pair ${entry_stage})
    list(GET pair 0 entry)
    list(GET pair 1 stage)
    set(spv ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_${entry}.spv)
    add_custom_command(OUTPUT ${spv}
      COMMAND ${GLSLANG} --quiet -D -V -S ${stage} -e ${entry} --hlsl-offsets --target-env vulkan1.0
              --ssb 4 --sub 8 ${source} -o ${spv}
      DEPENDS ${source} VERBATIM)
    set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_${entry}_spirv.cpp)
    add_custom_command(OUTPUT ${cpp}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${spv} -DOUTPUT=${cpp} -DNAME=${prefix}_${entry}_spirv
              -P ${CMAKE_SOURCE_DIR}/native/gpu/embed_bytes.cmake
      DEPENDS ${spv} ${CMAKE_SOURCE_DIR}/native/gpu/embed_bytes.cmake VERBATIM)
    list(APPEND generated ${cpp})
  endforeach()
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
