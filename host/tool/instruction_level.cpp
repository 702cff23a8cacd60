#include "host/tool/instruction_level.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace hostsim {

namespace {

struct Extension {
    const char* name;
    int level;
    std::set<std::string> mnemonics;
};

// The instructions each level adds over the one before it, as objdump names them in Intel syntax.
// Every mnemonic of AVX and later starts with "v" (VEX/EVEX encoding) and is matched by that prefix.
const std::vector<Extension>& extensions()
{
    static const std::vector<Extension> table = {
        {"SSE3", 2, {"addsubpd", "addsubps", "haddpd", "haddps", "hsubpd", "hsubps", "lddqu", "movddup",
                     "movshdup", "movsldup", "fisttp", "monitor", "mwait"}},
        {"SSSE3", 2, {"pabsb", "pabsw", "pabsd", "palignr", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd",
                      "phsubsw", "pmaddubsw", "pmulhrsw", "pshufb", "psignb", "psignw", "psignd"}},
        {"SSE4.1", 2, {"blendpd", "blendps", "blendvpd", "blendvps", "dppd", "dpps", "extractps", "insertps",
                       "movntdqa", "mpsadbw", "packusdw", "pblendvb", "pblendw", "pcmpeqq", "pextrb", "pextrd",
                       "pextrq", "phminposuw", "pinsrb", "pinsrd", "pinsrq", "pmaxsb", "pmaxsd", "pmaxud",
                       "pmaxuw", "pminsb", "pminsd", "pminud", "pminuw", "pmovsxbw", "pmovsxbd", "pmovsxbq",
                       "pmovsxwd", "pmovsxwq", "pmovsxdq", "pmovzxbw", "pmovzxbd", "pmovzxbq", "pmovzxwd",
                       "pmovzxwq", "pmovzxdq", "pmuldq", "pmulld", "ptest", "roundpd", "roundps", "roundsd",
                       "roundss"}},
        {"SSE4.2", 2, {"crc32", "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "pcmpgtq"}},
        {"POPCNT", 2, {"popcnt"}},
        {"CMPXCHG16B", 2, {"cmpxchg16b"}},
        {"BMI", 3, {"andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", "rorx", "sarx",
                    "shlx", "shrx"}},
        {"LZCNT", 3, {"lzcnt"}},
        {"MOVBE", 3, {"movbe"}},
    };
    return table;
}

bool isAvx512Operand(const std::string& operands)
{
    if (operands.find("zmm") != std::string::npos || operands.find("{k") != std::string::npos) {
        return true;
    }
    // EVEX alone reaches the registers xmm16..31 and ymm16..31.
    for (const char* bank : {"xmm", "ymm"}) {
        for (std::size_t at = operands.find(bank); at != std::string::npos; at = operands.find(bank, at + 3)) {
            const int number = std::atoi(operands.c_str() + at + 3);
            if (number >= 16) {
                return true;
            }
        }
    }
    return false;
}

// The level and extension of one instruction; level 1 for everything in the baseline.
int classify(const std::string& mnemonic, const std::string& operands, std::string& feature)
{
    if (mnemonic.size() > 1 && mnemonic[0] == 'v' && mnemonic.rfind("ver", 0) != 0 && mnemonic.rfind("vm", 0) != 0) {
        if (isAvx512Operand(operands)) {
            feature = "AVX-512";
            return 4;
        }
        feature = mnemonic.rfind("vfm", 0) == 0 || mnemonic.rfind("vfnm", 0) == 0 ? "FMA"
                  : operands.find("ymm") != std::string::npos                    ? "AVX/AVX2"
                                                                                 : "AVX";
        return 3;
    }
    if (mnemonic.size() > 1 && mnemonic[0] == 'k' && operands.find('k') == 0) {
        feature = "AVX-512";
        return 4;
    }
    for (const Extension& extension : extensions()) {
        if (extension.mnemonics.count(mnemonic) != 0) {
            feature = extension.name;
            return extension.level;
        }
    }
    return 1;
}

const std::set<std::string>& prefixes()
{
    static const std::set<std::string> names = {"rep", "repz", "repe", "repnz", "repne", "lock", "notrack", "bnd",
                                                "data16", "addr32", "cs", "ds", "es", "ss", "fs", "gs", "rex",
                                                "rex.w", "rex.b", "rex.x", "rex.r", "{vex}", "{evex}"};
    return names;
}

class TemporaryFile {
public:
    TemporaryFile()
    {
        const char* directory = std::getenv("TMPDIR");
        path_ = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                "/calmvoice-code-XXXXXX";
        fd_ = mkstemp(path_.data());
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    bool write(const char* data, std::size_t size)
    {
        while (fd_ >= 0 && size > 0) {
            const ssize_t done = ::write(fd_, data, size);
            if (done <= 0) {
                return false;
            }
            data += done;
            size -= static_cast<std::size_t>(done);
        }
        return fd_ >= 0;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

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
    for (const ElfCodeRange& range : info.code) {
        // The reader has checked that every range lies inside the file.
        if (range.offset > bytes.size() || range.size > bytes.size() - range.offset) {
            error = "a code segment lies outside the file";
            return false;
        }
        TemporaryFile code;
        if (!code.write(bytes.data() + range.offset, range.size)) {
            error = std::string("cannot write a temporary file: ") + std::strerror(errno);
            return false;
        }
        char command[512];
        std::snprintf(command, sizeof(command),
                      "objdump -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn --adjust-vma=0x%llx '%s' "
                      "2>/dev/null",
                      static_cast<unsigned long long>(range.address), code.path().c_str());
        FILE* pipe = popen(command, "r");
        if (pipe == nullptr) {
            error = "cannot run objdump";
            return false;
        }
        char line[1024];
        bool any = false;
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            // "  1234:\tmnemonic operands"
            const char* colon = std::strstr(line, ":\t");
            if (colon == nullptr) {
                continue;
            }
            any = true;
            const std::uint64_t address = std::strtoull(line, nullptr, 16);
            std::string rest(colon + 2);
            std::string mnemonic;
            std::string operands;
            for (;;) {
                const std::size_t start = rest.find_first_not_of(" \t\n");
                if (start == std::string::npos) {
                    break;
                }
                const std::size_t end = rest.find_first_of(" \t\n", start);
                mnemonic = rest.substr(start, end - start);
                operands = end == std::string::npos ? "" : rest.substr(end);
                if (prefixes().count(mnemonic) == 0) {
                    break;
                }
                rest = operands;
            }
            const std::size_t start = operands.find_first_not_of(" \t");
            operands = start == std::string::npos ? "" : operands.substr(start);
            std::string feature;
            const int level = classify(mnemonic, operands, feature);
            if (level > result.level) {
                result = {level, feature, mnemonic, address};
            }
        }
        const int status = pclose(pipe);
        if (!any || status != 0) {
            error = "objdump could not disassemble the code (is binutils installed?)";
            return false;
        }
    }
    return true;
}

}  // namespace hostsim
