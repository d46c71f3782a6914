// The markdown report of a run: the machine, the tables per measure, and the targets.
#pragma once

#include "bench/BenchOptions.h"
#include "bench/Figures.h"

#include <string>
#include <vector>

namespace bench {

// Renders the report, starting with a level-2 heading; a chart (a path relative to the report)
// is shown below the zero-loss table.
std::string RenderReport(const std::vector<SRecorderFigures>& recorders, const SMachine& machine,
                         const SBenchOptions& options, const std::string& chart = "");

// Replaces what lies between the lines "<!-- daxbench:begin -->" and "<!-- daxbench:end -->" in
// the file with the text (the markers are appended when the file has none). False with a reason.
bool ReplaceMarkedSection(const std::string& path, const std::string& text, std::string& error);

} // namespace bench
