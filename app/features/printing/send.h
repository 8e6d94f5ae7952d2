#pragma once
// The sending half of `print` and of the print route: a whole job to a USB or network printer,
// or standard input streamed in chunks of 16384 bytes until it ends or the user presses Ctrl+C.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/features/printing/target.h"
#include "app/features/printing/usb_printer.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::size_t kStreamChunk = 16384;

// Reads up to buffer.size() bytes; 0 at the end of the input.
using ChunkReader = std::function<Result<std::size_t, IoError>(std::span<std::uint8_t> buffer)>;

// Copies the reader to the writer chunk by chunk, flushing after every chunk; the count of
// bytes sent, ReadStdin, WriteUsb or FlushUsb. Blocking.
Result<std::uint64_t, ApplicationError> stream_to_usb_printer(const ChunkReader& reader, UsbPrinterWriter& writer,
                                                              std::uint8_t endpoint);

// Sends a whole job: to USB from a blocking thread (UsbTransferTaskJoinFailed when that task
// fails), to the network within the connect and write limits, flushed. The writer or the
// connection is closed before it returns.
boost::asio::awaitable<Result<void, ApplicationError>> send_job(PrinterConnection connection,
                                                                std::vector<std::uint8_t> bytes);

// The streaming transfer (connect or open, then copy standard input) raced against Ctrl+C.
// Ctrl+C ends the process at once with exit code 130. Failing to listen for it is
// PrintInterruptSignal, before anything is opened or connected.
boost::asio::awaitable<Result<std::uint64_t, CliError>> send_until_ctrl_c(PrintTarget target, ChunkReader reader,
                                                                          UsbPlatforms platforms = {});

}  // namespace kestrove
