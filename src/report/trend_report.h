#pragma once
// What --history shows: a network's trend over a period, on the terminal
// and as md, json, csv or html.
#include <cstdint>
#include <string>

#include "core/writer.h"
#include "history/trend.h"
#include "report/format.h"
#include "report/table.h"

namespace tovarix {

/// What --history shows: the trend of one network (or of all) over a period.
struct trendView {
  trend t;                  // history/trend.h
  std::string network;      // the network's label as people read it; empty with allNetworks
  bool allNetworks = false;
  std::int64_t since = 0;   // unix seconds: start of the period asked
  std::int64_t now = 0;     // unix seconds: when it was asked
  std::string version;      // "tovarix 1.2.3"
};

/// The terminal: a title line (network, period, runs counted; runs left out because the network failed, when any),
/// the table of resolver x protocol rows and the summary lines, in the current language, within style.cols
/// (English must fit 80 columns), colour only when style.color. With no runs counted: one clear
/// line saying nothing was recorded on this network in the period (and how to get runs: run tovarix, or --every).
void printTrend(Writer& w, const trendView& v, const termStyle& style);

/// The same trend as a file: md, json, csv or html.
void printTrendReport(Writer& w, const trendView& v, reportFormat f);

}  // namespace tovarix
