// The simulator's own FMI host: lines written as they come, with category and
// status; only the most severe message kept for error reports.
#include "simulator/run/importer_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Flushes first so that buffered lines reach the file, then reads from the start to the end. The
// read stops at end of file, which leaves the stream ready for further writes after the existing
// text; a second call returns the old and new text together.
std::string contents(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

TEST(ImporterHost, WritesEachLineWithCategoryAndStatusAndKeepsTheWorst) {
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    ImporterLog log(sink, true);
    const fmi2CallbackFunctions callbacks = importerCallbacks(&log);
    callbacks.logger(callbacks.componentEnvironment, "inst", fmi2OK, "logAll", "x = %d", 42);
    callbacks.logger(callbacks.componentEnvironment, "inst", fmi2Error, "logError", "broke at %g", 0.5);
    // A null category must print as empty brackets. Coming after the error, this milder message is
    // echoed but must not replace "broke at 0.5" as the one kept.
    callbacks.logger(callbacks.componentEnvironment, "inst", fmi2Warning, nullptr, "%s", "later but milder");
    EXPECT_EQ(contents(sink),
              "[logAll] fmi2OK inst: x = 42\n[logError] fmi2Error inst: broke at 0.5\n[] fmi2Warning inst: later but "
              "milder\n");
    EXPECT_EQ(log.worstMessage(), "broke at 0.5");
    EXPECT_EQ(log.worstStatus(), fmi2Error);
    log.clear();
    EXPECT_TRUE(log.empty());
    std::fclose(sink);
}

TEST(ImporterHost, WithoutEchoWritesNothingAndCutsOnlyTheKeptCopy) {
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    ImporterLog quiet(sink, false);
    // Longer than the kept copy can hold: of 5000 characters worstMessage() returns the first
    // 1023, while the echo below must write all 5000.
    const std::string longText(5000, 'a');
    ImporterLog::logger(&quiet, "inst", fmi2Error, "logError", "%s", longText.c_str());
    EXPECT_EQ(contents(sink), "");
    EXPECT_EQ(quiet.worstMessage(), longText.substr(0, 1023));
    ImporterLog loud(sink, true);
    ImporterLog::logger(&loud, "inst", fmi2OK, "logAll", "%s", longText.c_str());
    EXPECT_EQ(contents(sink), "[logAll] fmi2OK inst: " + longText + "\n");
    // With a null environment there is no log to receive the line, so the call need only return
    // without dereferencing it.
    ImporterLog::logger(nullptr, "inst", fmi2OK, "logAll", "no environment: dropped");
    std::fclose(sink);
}

TEST(ImporterHost, AllocatesZeroedBlocksAndCountsThoseLive) {
    const fmi2CallbackFunctions callbacks = importerCallbacks(nullptr);
    // The count is not tied to a log, so the test compares against this baseline instead of
    // assuming zero.
    const size_t before = importerLiveBlocks();
    // 16 objects of 8 bytes make the 128 bytes checked below.
    auto* block = static_cast<unsigned char*>(callbacks.allocateMemory(16, 8));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(importerLiveBlocks(), before + 1);
    callbacks.freeMemory(block);
    // Freeing null must not lower the count, or it would end at before - 1.
    callbacks.freeMemory(nullptr);
    EXPECT_EQ(importerLiveBlocks(), before);
}

}  // namespace
