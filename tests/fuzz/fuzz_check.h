#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Each harness is one libFuzzer entry point. A property that does not hold ends the run with
// its name, so the fuzzer keeps the input as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzz {

inline void require(bool holds, const char *property)
{
    if (holds)
        return;
    std::fprintf(stderr, "property does not hold: %s\n", property);
    std::abort();
}

// The input taken from the front: a few bytes that choose how the rest is used.
class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte()
    {
        if (m_used == m_size)
            return 0;
        return m_data[m_used++];
    }
    const char *rest() const { return reinterpret_cast<const char *>(m_data + m_used); }
    std::size_t restSize() const { return m_size - m_used; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

} // namespace fuzz
