#pragma once

// Raw deflate streams for the parts of a written zip package, compressed as they are produced:
// ISA-L's igzip at its level 2 where the build has it, zlib at its level 1 elsewhere.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaline {

class Deflater {
 public:
  Deflater();  // throws std::bad_alloc when the state cannot be had
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Starts a new stream; the state and its buffers are kept from the last one.
  void reset();
  // Gives the next bytes to compress; they stay valid until needs_input() is true again. last
  // says that no bytes follow them in this stream.
  void input(const char* data, std::size_t size, bool last);
  // True once the input given so far is used up (and, after the last input, the stream ended).
  bool needs_input() const;
  // Compresses into out, at most capacity bytes, and sets produced; returns true once the
  // stream's last byte is out (only after the last input).
  bool deflate(char* out, std::size_t capacity, std::size_t& produced);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaline
