# g++ 12 reports a false mismatched new/delete inside Asio's coroutine frame allocator.
target_compile_options(kestrove_asio INTERFACE -Wno-mismatched-new-delete)
