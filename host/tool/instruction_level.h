// The newest x86-64 instruction set a library's code uses, found by disassembling every executable
// segment in-process (with the Zydis decoder, which names each instruction's extension), so that a
// library built for newer CPUs is told apart.
#pragma once

#include <cstdint>
#include <string>

#include "host/tool/elf_info.h"

namespace hostsim {

// The x86-64 micro-architecture levels (psABI): 1 is the baseline every x86-64 CPU has (SSE2).
struct InstructionLevel {
    int level = 1;
    std::string feature;      // the extension of the first instruction at that level ("FMA"), if above 1
    std::string instruction;  // that instruction's mnemonic
    std::uint64_t address = 0;
};

// Names a level: "x86-64 baseline (SSE2)", "x86-64-v3 (AVX2, FMA, BMI)".
std::string levelName(int level);

// False with `error` set when the code cannot be read or decoded.
bool scanInstructionLevel(const std::string& path, const ElfDynamicInfo& info, InstructionLevel& result,
                          std::string& error);

}  // namespace hostsim
