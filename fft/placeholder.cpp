// Placeholder until the subsystem lands; remove once real sources exist.
namespace agmpi {}
