/*
 * Supplies the hand-written half of the schemas and key tables: what a key or record means, and
 * which texts some string fields accept. The generator derives names and types from the field
 * declarations and matches them to these rows by plain strings, so the compiler catches no
 * misspelt record or key. The functions returning an EnumSpec come first because rows of the field
 * table hold pointers to their results. Each table or spec is a function-local static, built on
 * the first call and then handed out by const reference, so calls may come in any order.
 */
#include "schema/notes.hpp"

#include "calc/compute_experimental_info.hpp"

namespace schema {

// The basis texts are the validator's own list; the other validators keep
// theirs out of reach, so their texts are written here and a test holds them
// against what the validators accept and list.
const EnumSpec& TissueBases() {
  // calc::TissueTexts() runs once, on the first call, and later calls reuse the finished object. A
  // basis added to that list therefore reaches the schema without an edit here. Should the call
  // throw, the static stays unbuilt, the exception reaches the caller and the next call tries
  // again.
  static const EnumSpec spec{calc::TissueTexts(), ""};
  // The address of this object is stored in the "tissue" row of prof.Channel, so it has to stay
  // the same for the whole run. Returning a spec by value, or a reference to a non-static local,
  // would break that row.
  return spec;
}

// Three rows of the field table point at this one spec: "o2_computation_method" in
// core.SetLifetimeInfoRequest, in core.GetLifetimeInfoReply and in prof.OCRAnalysis. Sharing the
// object means that the request, the reply and the stored analysis can't drift apart in the texts
// they document; a change here reaches all three.
const EnumSpec& O2ComputationMethods() {
  // These are the exact strings that travel in the JSON, underscores included, not display names.
  // "stern_vollmer" is also quoted in the meaning of the "stern_vollmer_parameters" key, which
  // says that the parameters are read just for that method. If this text changes, that sentence
  // has to change with it, as nothing ties the two together.
  static const EnumSpec spec{{"linear_relation", "stern_vollmer", "piece_wise_linearization"}, ""};
  return spec;
}

// Serves the "missing_data_handling_method" key in three records:
// core.SetConcentrationInfoRequest, core.GetConcentrationInfoReply and prof.PSRAnalysis. As with
// the oxygen methods, the rows keep a pointer to the one static object rather than a list of their
// own, so an added text needs a single edit.
const EnumSpec& MissingDataHandlingMethods() {
  // "remove_row" stands here twice, once in the list of texts and once as the separate second
  // value of the spec. The two are independent strings: renaming the method means changing both,
  // or the second would name a text that the list no longer holds.
  static const EnumSpec spec{{"remove_row", "interpolate_using_slope"}, "remove_row"};
  return spec;
}

// Used by the "bar_value_location" row of prof.BarPlot. Notes belong to a record, not to the
// request or reply that contains it, so this one list applies wherever a prof.BarPlot is reached
// through the field walk.
const EnumSpec& BarValueLocations() {
  // Here "bottom" and "top" are values of a field. The same words also appear in the field table
  // as keys, in prof.AxisLimits, prof.CombinedPlot and their intr counterparts, so a search for
  // them finds both uses and a rename must not mix them up.
  static const EnumSpec spec{{"bottom", "top"}, ""};
  return spec;
}

// Used by the "bar_value_format" row of prof.BarPlot, next to the location spec above. The two
// specs stay separate because each row takes a single pointer and the two fields accept different
// texts.
const EnumSpec& BarValueFormats() {
  // As with the missing-data methods, the second value repeats one entry of the list, here
  // "simple", and has to be kept equal to it by hand.
  static const EnumSpec spec{{"simple", "scientific_notation"}, "simple"};
  return spec;
}

// Each row gives a record, a key, a meaning and, for fields limited to fixed texts, a pointer to
// the spec. Record and key identify a row together: "path" and "id" recur under many records with
// different meanings, so the key alone would be ambiguous. For the field "tissue" of
// prof::Channel, typeName() yields "prof.Channel" and the generator's Row carries "tissue", which
// together pick the row that points at TissueBases(). Keep to one row per pair, because the
// generator records used notes as a set of such pairs and couldn't tell two equal ones apart.
const std::vector<FieldNote>& FieldNotes() {
  // The first call also builds the five specs, since the rows take their addresses; none of them
  // may call back into this function, as re-entering a static's initialisation is undefined.
  // Neighbouring string literals are joined as they stand, so a split sentence needs its space
  // inside one of the pieces, and a comma lost between key and meaning would fuse the two. The
  // type column says just "string" for a std::string, so the meaning has to tell which number it
  // holds, as in "integer text, at least 1". Likewise it explains what null or [] stands for where
  // the type merely allows it.
  static const std::vector<FieldNote> notes = {
      // requests
      {"core.SetExpInfoRequest", "info", "the experiment information to merge into the stored one"},
      {"core.SetOCRUIConfigsRequest", "ui_configs",
       "the display switches to merge into the stored ones"},
      {"core.LoadLifetimeRequest", "path",
       "path of the instrument's lifetime export (CSV); an empty path unloads the lifetimes"},
      {"core.SetLifetimeInfoRequest", "lifetime_visibilities",
       "which channels the lifetime plot shows, one flag per channel"},
      {"core.SetLifetimeInfoRequest", "kcn",
       "front and back KCN time, as indexes into the lifetime samples"},
      {"core.SetLifetimeInfoRequest", "inflow_windows",
       "one window per channel over which its inflow lifetime is averaged (sample indexes as "
       "integer texts; "
       "empty bounds: the last seven samples before the end)"},
      {"core.SetLifetimeInfoRequest", "assume_constant_inflow",
       "take one inflow level per channel instead of a line"},
      {"core.SetLifetimeInfoRequest", "o2_computation_method", "how lifetimes become oxygen levels",
       &O2ComputationMethods()},
      {"core.SetLifetimeInfoRequest", "stern_vollmer_parameters",
       "read only when the method is \"stern_vollmer\""},
      {"core.GetReplicateGroupsChannelSelectionNamesRequest", "id",
       "plot id of a group-average plot"},
      {"core.LoadConcentrationRequest", "path",
       "path of the concentration file (CSV); an empty path unloads the concentrations"},
      {"core.SetConcentrationInfoRequest", "steady_state_windows",
       "front, then back steady-state window; start and end are collection times of the file"},
      {"core.SetConcentrationInfoRequest", "missing_data_handling_method",
       "what the PSR computation does with missing concentrations", &MissingDataHandlingMethods()},
      {"core.SetPlotRequest", "id", "plot id of a single plot"},
      {"core.SetPlotRequest", "plot",
       "the plot's settings as typed; they replace the stored ones as a whole"},
      {"core.GetPlotRequest", "id", "plot id of a single plot"},
      {"core.ComputePlotRequest", "id", "plot id of a single plot"},
      {"core.SetCombinedPlotRequest", "id", "plot id of a combined plot"},
      {"core.SetCombinedPlotRequest", "plot",
       "both halves' settings as typed; they replace the stored ones as a whole"},
      {"core.GetCombinedPlotRequest", "id", "plot id of a combined plot"},
      {"core.ComputeCombinedPlotRequest", "id", "plot id of a combined plot"},
      {"core.ExportPlotAsXLSXRequest", "id", "plot id of any computed plot, single or combined"},
      {"core.ExportPlotAsXLSXRequest", "path",
       "path of the workbook to write (replaced if it exists)"},
      {"core.MetaLoadIAFRequest", "path",
       "path of an individual analysis file (XLSX or JSON) to add to the pool"},
      {"core.MetaRemoveIAFRequest", "index", "0-based position of the experiment in the pool"},
      {"core.MetaExportIAFRequest", "index", "0-based position of the experiment in the pool"},
      {"core.MetaExportIAFRequest", "path", "path of the individual analysis file to write"},
      {"core.MetaSetInfoRequest", "general_note",
       "free text; replaces the stored note (left out: the note becomes empty)"},
      {"core.MetaSetInfoRequest", "exp_labels",
       "labels of the pooled experiments, by position; labels past the pool are ignored, "
       "experiments past the list keep theirs (left out or null: no label changes)"},
      {"core.MetaSetInfoRequest", "replicates",
       "the meta replicate groups; replace the stored ones (left out: none)"},
      {"core.SetMetaOCRUIConfigsRequest", "ui_configs",
       "the display switches to merge into the stored ones"},
      {"core.LoadQVRKRequest", "path",
       "path of a profile workbook of the earlier software generation"},
      {"core.LoadEIFRequest", "path", "path of an experiment-information workbook"},
      {"core.LoadIAFRequest", "path", "path of an individual analysis file (XLSX or JSON)"},
      {"core.ExportIAFRequest", "path",
       "path of the file to write: \".json\" writes JSON, anything else a workbook"},
      {"core.ExportIAFRequest", "listing",
       "which plots get a data sheet in the workbook (left out: none)"},
      {"core.LoadMAFRequest", "path", "path of a meta analysis file (XLSX or JSON)"},
      {"core.ExportMAFRequest", "path",
       "path of the file to write: \".json\" writes JSON, anything else a workbook"},
      {"core.ExportMAFRequest", "listing",
       "which meta plots get a data sheet in the workbook (left out: none)"},

      // replies
      {"core.SystemErrorReply", "err", "the whole error chain, outermost context first"},
      {"core.ComputeExpInfoReply", "err", "empty on success, otherwise the first validation error"},
      {"core.LoadLifetimeReply", "err",
       "empty on success, otherwise why the file could not be loaded"},
      {"core.LoadLifetimeReply", "channels",
       "the loaded lifetimes, one list per channel; [] after unloading, null when the load failed "
       "or the "
       "file had no data rows"},
      {"core.GetLifetimeReply", "path",
       "file name of the loaded lifetime export (empty when none)"},
      {"core.GetLifetimeReply", "channels", "the loaded lifetimes, one list per channel"},
      {"core.GetLifetimeInfoReply", "lifetime_visibilities",
       "eight flags (set to eight trues when not eight)"},
      {"core.GetLifetimeInfoReply", "o2_computation_method", "as stored", &O2ComputationMethods()},
      {"core.ComputeOCRAnalysisReply", "err", "empty on success, otherwise the first error"},
      {"core.LoadConcentrationReply", "err",
       "empty on success, otherwise why the file could not be loaded"},
      {"core.LoadConcentrationReply", "times",
       "collection time of each row; [] after unloading, null on failure"},
      {"core.LoadConcentrationReply", "channels",
       "eight lists aligned with the times; a missing value is null; [] after unloading, null on "
       "failure"},
      {"core.GetConcentrationReply", "path",
       "file name of the loaded concentration file (empty when none)"},
      {"core.GetConcentrationInfoReply", "missing_data_handling_method", "as stored",
       &MissingDataHandlingMethods()},
      {"core.ComputePSRAnalysisReply", "err", "empty on success, otherwise the first error"},
      {"core.GetReplicateGroupsChannelSelectionNamesReply", "names",
       "one entry per replicate group"},
      {"core.ComputePlotReply", "err", "empty on success, otherwise why the plot cannot be drawn"},
      {"core.ComputePlotReply", "render",
       "everything the front end draws; null when \"err\" is set"},
      {"core.ComputeCombinedPlotReply", "err",
       "empty on success, otherwise why the plot cannot be drawn"},
      {"core.ComputeCombinedPlotReply", "render", "both halves' renders; null when \"err\" is set"},
      {"core.MetaGetInfoReply", "iaf_file_names",
       "file name of each pooled experiment, in pool order"},
      {"core.MetaGetInfoReply", "exp_labels", "label of each pooled experiment, in pool order"},
      {"core.MetaComputeAnalysisReply", "meta_analysis_availability",
       "which meta plot families can be drawn after the computation"},

      // experiment information
      {"prof.ExpInfo", "title", "free text"},
      {"prof.ExpInfo", "date", "free text"},
      {"prof.ExpInfo", "purpose", "free text"},
      {"prof.ExpInfo", "general_note", "free text"},
      {"prof.ExpInfo", "protocols",
       "perfusion protocols of the front side (channels 1 to 4) and the back side (5 to 8)"},
      {"prof.ExpInfo", "groups", "assignment of channels to groups"},
      {"prof.ExpInfo", "channels", "one entry per flow channel, in channel order"},
      {"prof.Protocol", "baseline", "the first period"},
      {"prof.Protocol", "tests", "the test-compound periods, in time order"},
      {"prof.Protocol", "final", "the last period"},
      {"prof.Protocol", "steady_state_basis_index",
       "whose period's end is the steady-state reference: 0 the baseline, k the k-th test "
       "compound"},
      {"prof.Protocol", "o2_inflow",
       "integer text: oxygen percentage of the inflowing medium (3, 5, 15 or 21)"},
      {"prof.Substance", "label", "short label used on plot headers"},
      {"prof.Substance", "duration", "integer text, at least 1: length of the period in samples"},
      {"prof.Groups", "notissue", "the channels run without tissue (background)"},
      {"prof.Groups", "replicates", "the replicate groups, in display order"},
      {"prof.Groups", "unused", "channels left out of every group average"},
      {"prof.Groups", "pool_notissue_for_bc",
       "use the pooled no-tissue channels for the background correction"},
      {"prof.Group", "channels", "0-based channel indexes (0 to 7)"},
      {"prof.Channel", "flow", "real text, at least 0: the channel's flow rate"},
      {"prof.Channel", "tissue", "basis of normalisation", &TissueBases()},
      {"prof.Channel", "amount",
       "real text, greater than 0: amount of tissue in units of the basis"},
      {"prof.Window", "start", "integer text: first sample index or time of the window"},
      {"prof.Window", "end", "integer text: last sample index or time of the window"},
      {"prof.SternVollmerParametersOneSide", "k1", "real text"},
      {"prof.SternVollmerParametersOneSide", "kq", "real text"},

      // analyses
      {"prof.OCRAnalysis", "lifetime_file_name",
       "file name of the loaded lifetime export; empty when none"},
      {"prof.OCRAnalysis", "lifetime", "the loaded lifetimes, one list per channel"},
      {"prof.OCRAnalysis", "kcn", "front and back KCN time, as indexes into the lifetime samples"},
      {"prof.OCRAnalysis", "o2_computation_method", "how lifetimes become oxygen levels",
       &O2ComputationMethods()},
      {"prof.PSRAnalysis", "conc_file_name",
       "file name of the loaded concentration file; empty when none"},
      {"prof.PSRAnalysis", "times", "collection time of each row of the concentration file"},
      {"prof.PSRAnalysis", "conc", "concentrations, one list per channel; a missing value is null"},
      {"prof.PSRAnalysis", "missing_data_handling_method",
       "what the PSR computation does with missing values", &MissingDataHandlingMethods()},
      {"prof.PSRAnalysis", "steady_state_windows",
       "front, then back steady-state window (collection times)"},
      {"prof.MetaExperiment", "iaf_file_name",
       "file name of the individual analysis file it came from"},
      {"prof.MetaExperiment", "label", "shown as \"E n\" when empty"},
      {"prof.MetaExperiment", "data", "the experiment as read from that file"},
      {"prof.MetaReplicate", "experiments",
       "entry i lists the 0-based channel indexes (0 to 7) this group takes from pooled experiment "
       "i"},

      // plot settings
      {"prof.Figure", "width", "real text, at least 1: figure width in inches"},
      {"prof.Figure", "height", "real text, at least 1: figure height in inches"},
      {"prof.Figure", "dpi", "integer text, at least 1: dots per inch"},
      {"prof.AxisLimits", "bottom", "real text; empty: automatic"},
      {"prof.AxisLimits", "top", "real text; empty: automatic"},
      {"prof.Axis", "axis_font_size", "real text: font size of the axis labels"},
      {"prof.Axis", "tick_font_size", "real text: font size of the tick labels"},
      {"prof.Axis", "x_tick_interval", "integer text: distance between x ticks"},
      {"prof.Header", "font_size", "real text: font size of the protocol headers"},
      {"prof.Line", "line_size", "real text: line width"},
      {"prof.Line", "marker_size", "real text: marker size"},
      {"prof.Line", "colors",
       "colour of each line, such as \"#1f77b4\"; missing entries take the default colours"},
      {"prof.Line", "visibilities", "whether each line is drawn"},
      {"prof.Legend", "font_size", "real text: legend font size"},
      {"prof.Legend", "wrap_width", "integer text, at least 0: characters per legend line"},
      {"prof.Plot", "x_shift", "integer text: shift of the time axis"},
      {"prof.Plot", "smoothing_amount", "integer text: width of the moving average (0: none)"},
      {"prof.Plot", "filtered",
       "per replicate group, one flag per channel of the group; true keeps the channel in the "
       "average; [] "
       "keeps every channel"},
      {"prof.Plot", "bar_plot", "the steady-state bar plot of an average plot"},
      {"prof.Plot", "custom_ave_pts",
       "user-selected time windows with their own table and bar plot; null: none"},
      {"prof.BarPlot", "bar_value_location", "where bar values are printed", &BarValueLocations()},
      {"prof.BarPlot", "bar_value_format", "how bar values are printed", &BarValueFormats()},
      {"prof.BarPlot", "x_tick_label_wrap_width",
       "integer text, at least 0: characters per category label line"},
      {"prof.CustomAvePts", "windows",
       "the windows, in minutes of the plot's time axis (integer texts)"},
      {"prof.CombinedPlot", "top", "the PSR plot"},
      {"prof.CombinedPlot", "bottom", "the OCR plot"},

      // renders
      {"intr.PlotRender", "channels",
       "y values of each line: one list per channel in channel plots, one per group in average "
       "plots"},
      {"intr.PlotRender", "times", "x value of each point"},
      {"intr.PlotRender", "error_bars",
       "standard error per point of each averaged line; [] in channel plots"},
      {"intr.PlotRender", "line_names", "legend name of each line"},
      {"intr.PlotRender", "wrapped_line_names",
       "the names broken into lines at the legend wrap width"},
      {"intr.PlotRender", "color_line_names",
       "names under which the front end lists the line colours"},
      {"intr.PlotRender", "colors", "colour of each line"},
      {"intr.PlotRender", "x_limits", "x limits as set; null members are automatic"},
      {"intr.PlotRender", "y_limits", "y limits; both numbers in a successful render"},
      {"intr.PlotRender", "vlines", "x positions of the vertical protocol lines"},
      {"intr.PlotRender", "headers", "protocol headers written above the plot"},
      {"intr.PlotRender", "header_x_positions", "x position of each header"},
      {"intr.PlotRender", "legend_description",
       "description block under the legend; empty when not shown"},
      {"intr.PlotRender", "visibilities", "whether each line is drawn"},
      {"intr.PlotRender", "ss_table", "steady-state table under the plot"},
      {"intr.PlotRender", "grouped_bar_plot_render", "steady-state grouped bar plot"},
      {"intr.PlotRender", "custom_ave_pts_render",
       "table and bar plot of the user-selected windows; null: none"},
      {"intr.AxisLimits", "bottom", "null: automatic"},
      {"intr.AxisLimits", "top", "null: automatic"},
      {"intr.CombinedPlotRender", "top", "the PSR plot"},
      {"intr.CombinedPlotRender", "bottom", "the OCR plot"},
      {"intr.SSTableRender", "headers", "column titles"},
      {"intr.SSTableRender", "column_widths", "width of each column in pixels"},
      {"intr.SSTableRender", "rows", "the cells, row by row, already formatted"},
      {"intr.SSTableRender", "anchors",
       "alignment of each column as a compass code, such as \"w\""},
      {"intr.GroupedBarPlotRender", "categories",
       "category labels of the x axis, broken into lines"},
      {"intr.GroupedBarPlotRender", "data", "bar heights, [group][category]"},
      {"intr.GroupedBarPlotRender", "bar_value_y_positions",
       "where each bar's value is printed, [group][category]"},
      {"intr.GroupedBarPlotRender", "labels", "printed value of each bar, [group][category]"},
      {"intr.GroupedBarPlotRender", "error_bars", "standard error of each bar, [group][category]"},
      {"intr.GroupedBarPlotRender", "points",
       "single values behind each bar, [group][category][column][value], in three columns"},
      {"intr.GroupedBarPlotRender", "colors", "entry g colours group g"},
      {"intr.GroupedBarPlotRender", "group_names", "name of each group"},
      {"intr.GroupedBarPlotRender", "legend_labels", "the group names broken into lines"},
      {"intr.ReplicateGroupChannelSelections", "selection_names",
       "the channel selections the group's average can be restricted to"},

      // file envelopes
      {"prof.IAFFormat", "type", "kind of file"},
      {"prof.IAFFormat", "version", "format version of the file"},
      {"prof.IAFFormat", "software", "name and version of the software that wrote it"},
      {"prof.MAFFormat", "type", "kind of file"},
      {"prof.MAFFormat", "version", "format version of the file"},
      {"prof.MAFFormat", "software", "name and version of the software that wrote it"},
  };
  // The vector is const and lives until the program ends, so references to its rows stay valid for
  // the whole run. Callers share this one table and can't add to it; a new note has to be written
  // into the initialiser above.
  return notes;
}

// Gives one sentence for a record as a whole, looked up by name alone. Generator::record() asks
// for it when it describes a record, in the written form as well as the input form, and keeps one
// meaning per name, so the wording must suit requests and replies alike. Not every record has a
// row: prof.Protocol and prof.Group have field notes but no sentence here. The reverse occurs too,
// as prof.OCRUIConfigs has a sentence but no field notes. The two tables are independent, and a
// renamed record needs its name changed in both.
const std::vector<RecordNote>& RecordNotes() {
  // Names must be spelled as typeName() builds them, with a dot for each "::". For
  // intr::PlotRender it copies "intr", writes one dot for the two colons, then copies
  // "PlotRender", giving "intr.PlotRender"; a row written with colons would match nothing. The
  // style differs from the field table: these are full sentences with a capital and a full stop,
  // while field meanings are fragments without a closing stop. Keep to that when adding rows, so
  // that the generated text reads evenly.
  static const std::vector<RecordNote> notes = {
      {"prof.ExpInfo", "Experiment information as typed."},
      {"prof.Substance", "One period of a perfusion protocol."},
      {"prof.Channel", "One flow channel."},
      {"prof.Window", "A labelled range of two integer texts."},
      {"prof.Plot", "The settings of one plot as typed; numbers are held as text."},
      {"prof.CombinedPlot", "A PSR plot (top) stacked over an OCR plot (bottom)."},
      {"prof.OCRUIConfigs", "Display switches of the OCR pages; stored and returned only."},
      {"prof.OCRMetaUIConfigs",
       "Display switches of the meta OCR pages; stored and returned only."},
      {"prof.MetaReplicate", "A replicate group that spans the pooled experiments."},
      {"prof.Experiment",
       "An individual analysis: everything typed and loaded for one experiment."},
      {"prof.MetaAnalysis",
       "A meta analysis: the pooled experiments, their groups and the meta plot settings."},
      {"prof.IAFFormat", "The JSON form of an individual analysis file."},
      {"prof.MAFFormat", "The JSON form of a meta analysis file."},
      {"intr.PlotRender", "Everything the front end needs to draw one plot."},
      {"intr.CombinedPlotRender", "The renders of both halves of a combined plot."},
      {"intr.SSTableRender", "A text table shown under a plot."},
      {"intr.GroupedBarPlotRender", "A bar plot with one bar per group in each category."},
      {"intr.CustomAvePtsRender", "Table and bar plot of the user-selected time windows."},
      {"intr.IAFReportExportListing", "One flag per plot: true writes the plot's data sheet."},
      {"intr.MAFReportExportListing", "One flag per meta plot: true writes the plot's data sheet."},
  };
  // Same lifetime as the field table: built once on the first call, never changed afterwards, and
  // valid by reference until the program ends. Building it calls none of the functions above, so
  // it doesn't depend on the specs or the field notes.
  return notes;
}

}  // namespace schema
