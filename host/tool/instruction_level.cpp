#include "host/tool/instruction_level.h"

#include <Zydis/Zydis.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace hostsim {

namespace {

struct Extension {
    const char* name;
    int level;
};

// The micro-architecture level an instruction needs, from the extension the decoder names for it;
// the extensions outside the levels (AES, RDRAND, ...) are what code guards with CPUID, and stay at 1.
Extension levelOf(const ZydisDecodedInstruction& instruction)
{
    // TZCNT is REP BSF, which a CPU without BMI runs as BSF: compilers emit it for the baseline.
    if (instruction.mnemonic == ZYDIS_MNEMONIC_TZCNT) {
        return {"", 1};
    }
    switch (instruction.meta.isa_set) {
    case ZYDIS_ISA_SET_SSE3: return {"SSE3", 2};
    case ZYDIS_ISA_SET_SSSE3: return {"SSSE3", 2};
    case ZYDIS_ISA_SET_SSE4: return {"SSE4.1", 2};
    case ZYDIS_ISA_SET_SSE42: return {"SSE4.2", 2};
    case ZYDIS_ISA_SET_POPCNT: return {"POPCNT", 2};
    case ZYDIS_ISA_SET_CMPXCHG16B: return {"CMPXCHG16B", 2};
    case ZYDIS_ISA_SET_LAHF: return {"LAHF-SAHF", 2};
    default: break;
    }
    switch (instruction.meta.isa_ext) {
    case ZYDIS_ISA_EXT_AVX: return {"AVX", 3};
    case ZYDIS_ISA_EXT_AVX2:
    case ZYDIS_ISA_EXT_AVX2GATHER: return {"AVX2", 3};
    case ZYDIS_ISA_EXT_FMA: return {"FMA", 3};
    case ZYDIS_ISA_EXT_F16C: return {"F16C", 3};
    case ZYDIS_ISA_EXT_BMI1:
    case ZYDIS_ISA_EXT_BMI2: return {"BMI", 3};
    case ZYDIS_ISA_EXT_LZCNT: return {"LZCNT", 3};
    case ZYDIS_ISA_EXT_MOVBE: return {"MOVBE", 3};
    case ZYDIS_ISA_EXT_AVX512EVEX:
    case ZYDIS_ISA_EXT_AVX512VEX: return {"AVX-512", 4};
    default: return {"", 1};
    }
}

}  // namespace

std::string levelName(int level)
{
    switch (level) {
    case 1: return "x86-64 baseline (SSE2)";
    case 2: return "x86-64-v2 (SSE3 to SSE4.2, POPCNT)";
    case 3: return "x86-64-v3 (AVX, AVX2, FMA, BMI)";
    default: return "x86-64-v4 (AVX-512)";
    }
}

bool scanInstructionLevel(const std::string& path, const ElfDynamicInfo& info, InstructionLevel& result,
                          std::string& error)
{
    result = {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && bytes.empty()) {
        error = "cannot read " + path;
        return false;
    }
    ZydisDecoder decoder;
    if (ZYAN_FAILED(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64))) {
        error = "the instruction decoder cannot start";
        return false;
    }
    for (const ElfCodeRange& range : info.code) {
        // The reader has checked that every range lies inside the file.
        if (range.offset > bytes.size() || range.size > bytes.size() - range.offset) {
            error = "a code segment lies outside the file";
            return false;
        }
        const auto* code = reinterpret_cast<const unsigned char*>(bytes.data() + range.offset);
        // A linear sweep, as a disassembler lists a segment: bytes that decode to nothing are stepped over one by one.
        for (std::uint64_t at = 0; at < range.size;) {
            ZydisDecodedInstruction instruction;
            if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&decoder, nullptr, code + at, range.size - at, &instruction))) {
                ++at;
                continue;
            }
            const Extension extension = levelOf(instruction);
            if (extension.level > result.level) {
                result = {extension.level, extension.name, ZydisMnemonicGetString(instruction.mnemonic),
                          range.address + at};
            }
            at += instruction.length;
        }
    }
    return true;
}

}  // namespace hostsim
