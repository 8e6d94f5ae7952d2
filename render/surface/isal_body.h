#pragma once
// ISA-L's deflate at level 1, its matching mended where a block's input starts without history
// (render/surface/isal_body_linux.cpp). Every coder of ours that runs ISA-L calls this before
// coding: it links the mend into the program, which is what makes the library call it.
namespace kestrove::render {

void link_isal_block_start_mend();

}  // namespace kestrove::render
