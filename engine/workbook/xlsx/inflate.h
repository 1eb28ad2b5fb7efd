#pragma once

// Raw deflate streams (the parts of a zip package) inflated block by block, and the CRC-32 that
// checks them: ISA-L's igzip where the build has it, about twice as fast, and zlib elsewhere.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaline {

class Inflater {
 public:
  enum class Status { more, end, damaged };

  Inflater();  // throws std::bad_alloc when the state cannot be had
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // True once the input given so far is used up.
  bool needs_input() const;
  // Gives the next compressed bytes; they stay valid until needs_input() is true again.
  void input(const char* data, std::size_t size);
  // Inflates into out, at most capacity bytes, and sets produced: more when the stream goes on,
  // end once its last block is out, damaged when it is no deflate stream.
  Status inflate(char* out, std::size_t capacity, std::size_t& produced);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CRC-32 of zip and gzip, continued over data from crc (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size);

}  // namespace tessaline
