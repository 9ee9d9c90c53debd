#pragma once
// Start and end of the data layer: loads and initialises the producer and registers the data
// set type with Qt; unloads everything again. Both run in the GUI thread.
namespace DataLayer {

[[nodiscard]] bool init();
void cleanUp();

}  // namespace DataLayer
