#pragma once
// Conversion of an experiment-information file into the profile's
// experiment information.

#include <string>
#include <string_view>

#include "oldformats/eif/eif_format.hpp"
#include "prof/profile.hpp"

namespace eif {

// Sets title, date, channels, groups and protocols of `dst.Exp.Info`, in that
// order; purpose, general note and everything else stay as they were.
void copyEIFProfileToProf(prof::Profile& dst, const EIFProfileFormat& src, const std::string& flowRatePerChannel);

// "2024-01-30" (a real calendar date, four-digit year, two-digit month and
// day) becomes "013024"; any other text becomes the empty text.
std::string dateFormatToProfDateFormat(std::string_view inputDate);

// One "retina" channel per legacy channel, all with the same flow rate. An
// amount of "0", "-" or nothing takes the last real amount of the list.
List<prof::Channel> channelsToProfChannels(const List<Channel>& channels, const std::string& flowRatePerChannel);

prof::Groups groupsToProfGroups(const List<ReplicateGroup>& groups);

prof::Protocols injectToProfProtocols(const Inject& inject);
prof::Protocol injectTableToProfProtocol(const InjectTable& table);

}  // namespace eif
