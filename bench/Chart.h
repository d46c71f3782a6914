// The zero-loss rates as a picture: an SVG bar chart drawn by gnuplot, one group of bars per
// datagram size, one bar per recorder with the range of its searches.
#pragma once

#include "bench/Figures.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// The gnuplot script that draws the chart into svgPath (data inline).
std::string ZeroLossChartScript(const std::vector<SRecorderFigures>& recorders,
                                const std::vector<std::size_t>& sizes, const std::string& svgPath);

// Runs gnuplot on that script; false with a reason (gnuplot missing or failing).
bool WriteZeroLossChart(const std::vector<SRecorderFigures>& recorders,
                        const std::vector<std::size_t>& sizes, const std::string& svgPath,
                        std::string& error);

} // namespace bench
