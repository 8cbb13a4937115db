/*
 * Ties the table's fixed file name to the caller's channel.
 */
#include "lookup.hpp"

namespace table {

void open(rt::Channels& channels, int channel, rt::Site site) { channels.open_byte_access(file_name, channel, site); }

}  // namespace table
