/*
 * Turns the zero-loss figures into a gnuplot script with its data inline, then pipes that script
 * to gnuplot, which draws an SVG bar chart. ZeroLossChartScript writes one data row per datagram
 * size, holding a median, low and high triple for each recorder. It then writes a plot clause
 * whose column numbers point at each triple. WriteZeroLossChart only feeds the script to gnuplot
 * and turns gnuplot's exit status into a reason.
 */
#include "bench/Chart.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

namespace bench {

namespace {

// A rate for gnuplot: "?" (no point) for none, which a logarithmic axis cannot show.
std::string Value(double rate) {
    // Zero covers a recorder with no figures for a size, so its bar is left out. Other rates print
    // rounded to whole numbers: 123456.7 becomes "123457".
    if (rate <= 0)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", rate);
    return text;
}

// gnuplot takes a text in double quotes; the path must not end the quotes.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // Each double quote or backslash gets a backslash in front, so a path a"b.svg is written as
    // "a\"b.svg".
    for (char c : text)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

} // namespace

std::string ZeroLossChartScript(const std::vector<SRecorderFigures>& recorders,
                                const std::vector<std::size_t>& sizes, const std::string& svgPath) {
    std::ostringstream out;
    out << "set terminal svg size 760,440 dynamic enhanced font \"sans,12\" background rgb "
           "\"white\"\n"
        << "set output " << Quoted(svgPath) << "\n"
        << "set title \"Highest paced rate with zero loss (median and range of the searches)\"\n"
        << "set xlabel \"datagram size (bytes)\"\n"
        << "set ylabel \"datagrams per second\"\n"
        << "set logscale y\nset format y \"%.0s%c\"\nset yrange [1000:*]\n"
        << "set grid ytics\nset key top right\n"
        << "set style data histograms\nset style histogram errorbars gap 2 lw 1\n"
        << "set style fill solid 0.85 border -1\nset boxwidth 0.9\n";
    // $rates is an inline data block ended by EOD. Column 1 is the quoted size, which later serves
    // as the x tick label.
    out << "$rates << EOD\n";
    for (std::size_t size : sizes) {
        out << "\"" << size << "\"";
        for (const SRecorderFigures& r : recorders) {
            auto it = r.sizes.find(size);
            // A size the recorder has no figures for keeps all three values at 0, which Value
            // prints as "?".
            double median = 0, low = 0, high = 0;
            if (it != r.sizes.end()) {
                const SSizeFigures& f = it->second;
                median = f.zeroLossRate;
                // With no individual search results, the error bar shrinks to the median itself.
                low = high = median;
                if (!f.zeroLossRuns.empty()) {
                    low = *std::min_element(f.zeroLossRuns.begin(), f.zeroLossRuns.end());
                    high = *std::max_element(f.zeroLossRuns.begin(), f.zeroLossRuns.end());
                }
            }
            out << " " << Value(median) << " " << Value(low) << " " << Value(high);
        }
        out << "\n";
    }
    out << "EOD\nplot ";
    for (std::size_t i = 0; i < recorders.size(); ++i) {
        // Recorder i's triple sits in columns 2+3i to 4+3i: for the second recorder that is 5:6:7.
        // These are the value, low and high columns that the errorbars histogram style reads.
        const std::size_t column = 2 + 3 * i;
        // Only the first clause names the data block and takes tick labels from column 1; the
        // later clauses reuse the same data through ''.
        out << (i ? ", '' " : "$rates ") << "using " << column << ":" << column + 1 << ":"
            << column + 2 << (i ? "" : ":xtic(1)") << " title \"" << RecorderName(recorders[i].kind)
            << "\"";
    }
    out << "\n";
    return out.str();
}

bool WriteZeroLossChart(const std::vector<SRecorderFigures>& recorders,
                        const std::vector<std::size_t>& sizes, const std::string& svgPath,
                        std::string& error) {
    const std::string script = ZeroLossChartScript(recorders, sizes, svgPath);
    // gnuplot's own output goes to stderr so it never mixes with the caller's stdout. The SVG goes
    // to the file named by "set output".
    FILE* gnuplot = ::popen("gnuplot 1>&2", "w");
    if (!gnuplot) {
        error = "cannot start gnuplot";
        return false;
    }
    std::fwrite(script.data(), 1, script.size(), gnuplot);
    const int status = ::pclose(gnuplot);
    // pclose returns a wait status; anything but a normal exit with code 0 is a failure. 127 is
    // the shell's code for a command it cannot find, hence the install hint.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                    ? "gnuplot is not installed (scripts/deps installs gnuplot-nox)"
                    : "gnuplot failed to draw " + svgPath;
        return false;
    }
    return true;
}

} // namespace bench
