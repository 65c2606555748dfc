#pragma once

// The main of every benchmark program: a Qt application around Google Benchmark, and the shared texts in
// English for those that make reports.
#include "text/StringTable.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace qm::bench {

inline int run_benchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TLangDispatcher dispatcher;
    dispatcher.register_table(&shared_strings());
    dispatcher.set_active_language(LANG_ENGLISH);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dispatcher.unregister_table(&shared_strings());
    return 0;
}

} // namespace qm::bench
