#include <iostream>
#include <mutex>
#include <streambuf>
#include "physics/PhysicsModelImpl.h"

namespace vlm::physics {

namespace {

// Where the lines of this thread's check go (null: to the console as ever), and the line being
// written.
thread_local int* tCount = nullptr;
thread_local std::string* tFirst = nullptr;
thread_local std::string tLine;

std::mutex gCountMutex; // the lines of the threads of one check share their count
std::mutex gSwapMutex;
int gUsers = 0;
std::streambuf* gConsole = nullptr; // std::cerr's own buffer while ours stands in

// A line without the terminal's colour codes (ESC [ ... m) and surrounding blanks.
std::string plain(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && line[i] != 'm') ++i;
            continue;
        }
        out += line[i];
    }
    const std::size_t a = out.find_first_not_of(" \t\r"), b = out.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
}

void endLine()
{
    const std::string line = plain(tLine);
    tLine.clear();
    if (line.empty()) return;
    const std::lock_guard<std::mutex> lock(gCountMutex);
    ++*tCount;
    if (tFirst->empty()) *tFirst = line;
}

class CountingBuffer : public std::streambuf {
protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        put(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n; ++i) put(s[i]);
        return n;
    }

private:
    static void put(char c)
    {
        if (!tCount) { // not a check's thread: the console as ever
            if (gConsole) gConsole->sputc(c);
            return;
        }
        if (c == '\n') {
            endLine();
        } else {
            tLine += c;
        }
    }
};

CountingBuffer gBuffer;

}  // namespace

EngineConsole::EngineConsole(int* count, std::string* first) : previousCount_(tCount), previousFirst_(tFirst)
{
    tCount = count;
    tFirst = first;
    const std::lock_guard<std::mutex> lock(gSwapMutex);
    if (gUsers++ == 0) gConsole = std::cerr.rdbuf(&gBuffer);
}

EngineConsole::~EngineConsole()
{
    if (!tLine.empty()) endLine();
    tCount = previousCount_;
    tFirst = previousFirst_;
    const std::lock_guard<std::mutex> lock(gSwapMutex);
    if (--gUsers == 0) {
        std::cerr.rdbuf(gConsole);
        gConsole = nullptr;
    }
}

}  // namespace vlm::physics
