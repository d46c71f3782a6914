// One run of the benchmark: the zero-loss search, the CPU run and the memory run at every size,
// interleaving the recorders step by step, then the callgrind runs; progress goes to stderr.
#pragma once

#include "bench/BenchOptions.h"
#include "bench/Figures.h"
#include "bench/Trial.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

class CBenchmark {
  public:
    explicit CBenchmark(const SBenchOptions& options);

    // Runs every measure. False with a reason when the run cannot take place at all.
    bool Run(std::string& error);

    const std::vector<SRecorderFigures>& Figures() const { return m_figures; }
    const SMachine& Machine() const { return m_machine; }

  private:
    void SearchZeroLoss(std::size_t size);
    void MeasureCpu(std::size_t size);
    void MeasureMemory(std::size_t size);
    void MeasureInstructions();
    void MeasureStall();
    void MeasureOrder();
    // Runs one trial, keeps its start-up time, and logs a line about it.
    STrialResult Trial(ERecorder kind, const STrialPlan& plan, const char* what,
                       bool keepStartup = true);
    SRecorderFigures& FiguresOf(ERecorder kind);

    SBenchOptions m_options;                 // parameters
    SMachine m_machine;                      // where it ran
    std::vector<SRecorderFigures> m_figures; // one per recorder, in the options' order
    std::unique_ptr<CTrialRunner> m_trials;  // runs the trials
};

} // namespace bench
