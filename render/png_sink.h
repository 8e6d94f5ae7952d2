#pragma once
// Where a sheet's PNG file goes while the sheet is printed: a file, standard output, memory. The
// program implements these; the renderer only calls them and does no I/O of its own.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrove::render {

// One sheet's file. A sink that cannot write keeps its failure to report after the render: the
// render goes on, since its own failure, if any, is the one the program reports.
class PngSink {
public:
    virtual ~PngSink() = default;
    // Appends bytes at the end of the file.
    virtual void append(std::span<const std::uint8_t> bytes) = 0;
    // Writes `bytes` over the file from `offset` on, within what is already appended: the
    // header, whose height is known only when the sheet ends.
    virtual void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// The sinks of a render's sheets.
class SheetSinks {
public:
    virtual ~SheetSinks() = default;
    // The sink of sheet `index` (from 0, in paper order), asked for when the sheet starts; null
    // keeps that sheet's file in memory as RenderedSheet::png. A sheet that is never ended (the
    // empty one after the last cut, or one a failure cuts short) leaves its file unfinished:
    // only the sheets of a successful render are whole.
    virtual PngSink* sink_for(std::size_t index) = 0;
};

}  // namespace kestrove::render
