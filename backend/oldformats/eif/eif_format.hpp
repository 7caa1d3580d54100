/*
 * Mirrors the workbook's JSON as a tree of plain records with EIFProfileFormat at the root.
 * Experiment details, stirrer, fraction collection and injection tables hang below it, and each
 * record's field list ties its members to their keys. Most quantities are kept as text exactly as
 * entered, so reading them does not validate them; the conversion to a profile interprets the few
 * it needs. Inner records come before the outer ones because every field list relies on those of
 * its members.
 */
#pragma once
// The records of an experiment-information workbook, as its "Profile" sheet
// holds them. Only the title, date, replicate groups, channel amounts and
// injection substances are imported; the rest is declared so that a value of
// the wrong JSON type anywhere is noticed.

#include <string>

#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"

namespace eif {

using json::List;

// Membership is one flag per channel, not a list of channel numbers: flags true, false, true
// select channels 1 and 3, which the conversion stores as indexes 0 and 2. Nothing here stops two
// groups from claiming the same channel.
struct ReplicateGroup {
  std::string Name;
  List<bool> Channels;  // entry j: channel j + 1 belongs to the group
};
QDP_JSON_FIELDS(ReplicateGroup, QDP_F("name", Name), QDP_F("channels", Channels))

struct Channel {
  std::string Description;
  // Text, because the forms may leave it empty or hold "0" or "-"; the conversion treats these
  // three as no amount and fills in another channel's.
  std::string Amount;
};
QDP_JSON_FIELDS(Channel, QDP_F("description", Description), QDP_F("amount", Amount))

struct MetaInfo {
  std::string Title;
  // The conversion accepts only the ten-character form year-month-day, such as 2024-02-29; other
  // text leads to an empty date in the profile.
  std::string Date;
  std::string Operators;
  List<ReplicateGroup> ReplicateGroups;
  List<Channel> Channels;
  std::string FluidicsPkg;
  std::string TissueChamberSize;
};
// "replicategroups" has no underscore although "fluidics_pkg" does. The keys have to match the
// stored files, so they should not be made uniform.
QDP_JSON_FIELDS(MetaInfo, QDP_F("title", Title), QDP_F("date", Date), QDP_F("operators", Operators),
                QDP_F("replicategroups", ReplicateGroups), QDP_F("channels", Channels),
                QDP_F("fluidics_pkg", FluidicsPkg), QDP_F("tissue_chamber_size", TissueChamberSize))

struct Notes {
  std::string Tissue;
  std::string Plain;
};
QDP_JSON_FIELDS(Notes, QDP_F("tissue", Tissue), QDP_F("plain", Plain))

struct ExpInfo {
  MetaInfo Metainfo;
  ::eif::Notes Notes;
};
QDP_JSON_FIELDS(ExpInfo, QDP_F("metainfo", Metainfo), QDP_F("notes", Notes))

struct StirMotor {
  std::string RPM;
};
QDP_JSON_FIELDS(StirMotor, QDP_F("rpm", RPM))

struct Stirrer {
  StirMotor Front;
  StirMotor Back;
};
QDP_JSON_FIELDS(Stirrer, QDP_F("front", Front), QDP_F("back", Back))

struct GenerateFCSettings {
  std::string FirstInjectTimeStamp;
  std::string BaselineCollectionDuration;
  std::string CustomBaselineCollectionDuration;
  std::string FlowPerCh;
  // A real JSON boolean among text fields; the string "true" would be the wrong type here.
  bool AdvancedSettings = false;
  std::string FractionCollectionStartTimeOffset;
  std::string RowCountDuringBaseline;
  std::string BufferTravelDuration;
  std::string CustomTissueChamberVolume;
};
QDP_JSON_FIELDS(GenerateFCSettings, QDP_F("first_inject_timestamp", FirstInjectTimeStamp),
                QDP_F("baseline_collection_duration", BaselineCollectionDuration),
                QDP_F("custom_baseline_collection_duration", CustomBaselineCollectionDuration),
                QDP_F("flow_per_ch", FlowPerCh), QDP_F("advanced_settings", AdvancedSettings),
                QDP_F("fraction_collection_start_time_offset", FractionCollectionStartTimeOffset),
                QDP_F("row_count_during_baseline", RowCountDuringBaseline),
                QDP_F("buffer_travel_duration", BufferTravelDuration),
                QDP_F("custom_tissue_chamber_volume", CustomTissueChamberVolume))

struct Fracol {
  std::string ChCnt;
  std::string SamplingRate;
  bool CollectFractions = false;
  std::string FCTimestamp;
  // A list of texts, so each duration is kept as written and not converted to a number.
  List<std::string> Durations;
  ::eif::GenerateFCSettings GenerateFCSettings;
};
QDP_JSON_FIELDS(Fracol, QDP_F("ch_cnt", ChCnt), QDP_F("sampling_rate", SamplingRate),
                QDP_F("collect_fractions", CollectFractions), QDP_F("fc_timestamp", FCTimestamp),
                QDP_F("durations", Durations), QDP_F("generate_fc_settings", GenerateFCSettings))

struct Preq {
  std::string InitialVol;
  std::string PurgeTimestamp;
  std::string TissueTimestamp;
  std::string FlowPerCh;
  std::string ChCnt;
  std::string PercentVolToAdd;
};
QDP_JSON_FIELDS(Preq, QDP_F("initial_vol", InitialVol), QDP_F("purge_timestamp", PurgeTimestamp),
                QDP_F("tissue_timestamp", TissueTimestamp), QDP_F("flow_per_ch", FlowPerCh),
                QDP_F("ch_cnt", ChCnt), QDP_F("percent_vol_to_add", PercentVolToAdd))

struct InjectBaseline {
  // Unlike InjectCompound, the baseline has no concentration fields; the name, label and duration
  // are what both have in common, and what a profile substance is built from.
  std::string Name;
  std::string PlotLabel;
  std::string Duration;
};
QDP_JSON_FIELDS(InjectBaseline, QDP_F("name", Name), QDP_F("plot_label", PlotLabel), QDP_F("duration", Duration))

struct InjectCompound {
  std::string Name;
  std::string PlotLabel;
  std::string Duration;
  // The two concentrations are read but not carried over, since the conversion copies only the
  // name, label and duration.
  std::string ConcInc;
  std::string StockConc;
};
QDP_JSON_FIELDS(InjectCompound, QDP_F("name", Name), QDP_F("plot_label", PlotLabel), QDP_F("duration", Duration),
                QDP_F("conc_inc", ConcInc), QDP_F("stock_conc", StockConc))

struct InjectSubstances {
  InjectBaseline Baseline;
  List<InjectCompound> Tests;
  // Exactly one final substance, of the same type as the tests but kept outside their list, so
  // code that walks Tests does not meet it.
  InjectCompound Final;
};
QDP_JSON_FIELDS(InjectSubstances, QDP_F("baseline", Baseline), QDP_F("tests", Tests), QDP_F("final", Final))

struct InjectTable {
  ::eif::Preq Preq;
  InjectSubstances Substances;
};
QDP_JSON_FIELDS(InjectTable, QDP_F("preq", Preq), QDP_F("substances", Substances))

struct Inject {
  // Each side has its own complete table, and the conversion turns each into a protocol
  // independently of the other.
  InjectTable Front;
  InjectTable Back;
};
QDP_JSON_FIELDS(Inject, QDP_F("front", Front), QDP_F("back", Back))

struct EIFProfileFormat {
  std::string Version;
  ::eif::ExpInfo ExpInfo;
  ::eif::Stirrer Stirrer;
  ::eif::Fracol Fracol;
  ::eif::Inject Inject;
};
// The top-level keys are single lowercase words, so ExpInfo is "expinfo" and not "exp_info".
QDP_JSON_FIELDS(EIFProfileFormat, QDP_F("version", Version), QDP_F("expinfo", ExpInfo), QDP_F("stirrer", Stirrer),
                QDP_F("fracol", Fracol), QDP_F("inject", Inject))

}  // namespace eif
