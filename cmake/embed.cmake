# kestrove_embed(TARGET SYMBOL FILE)
# Links FILE's bytes into TARGET as `extern const unsigned char SYMBOL[]` with
# `extern const std::size_t SYMBOL_size`; declare them with KESTROVE_DECLARE_EMBED
# from render/embed.h. The assembler's .incbin keeps large files out of the compiler.
function(kestrove_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${KESTROVE_GEN_DIR}/embed_${symbol}.S")
  # ELF only: the data asks for no executable stack.
  set(stack_note "")
  if(NOT WIN32)
    set(stack_note "    .section .note.GNU-stack,\"\",@progbits\n")
  endif()
  file(WRITE "${out}.in"
"    .section .rodata
    .global ${symbol}
    .global ${symbol}_size
    .balign 16
${symbol}:
    .incbin \"${abs}\"
${symbol}_end:
    .byte 0
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
${stack_note}")
  configure_file("${out}.in" "${out}" COPYONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${abs}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
