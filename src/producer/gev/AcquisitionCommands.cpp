/*
 * Finds out which register writes start and stop acquisition by loading the camera's XML into a
 * GenApi node map and executing both commands against a recording port. Reads reach the camera,
 * but writes are kept as address and bytes for the caller to use.
 */
#include "gev/AcquisitionCommands.h"

#include <exception>
#include <vector>

#include "GenApi/GenApi.h"
#include "GenICam/GCException.h"

namespace rg::gev {

namespace {

// Reads go to the camera; writes are only recorded.
class RecordingPort : public GenApi::IPort {
public:
    explicit RecordingPort(const CameraRead& read) : m_read(read) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        // GenApi's port interface has no return value for a failed read, so it is thrown and ends
        // up as false in DescribedAcquisitionCommands.
        if (address < 0 || length < 0 ||
            !m_read(static_cast<uint64_t>(address), buffer, static_cast<size_t>(length)))
            throw ACCESS_EXCEPTION("The camera could not be read at 0x%llx",
                                   static_cast<unsigned long long>(address));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        writes.push_back({static_cast<uint64_t>(address),
                          std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(length))});
    }
    std::vector<CarriedCommands::Command> writes;

private:
    // Held by reference, so the callable must outlive the port.
    const CameraRead& m_read;
};

bool Execute(const GenApi::CNodeMapRef& map, RecordingPort& port, const char* name,
             CarriedCommands::Command& command) {
    auto* node = dynamic_cast<GenApi::ICommand*>(map._GetNode(name));
    if (node == nullptr) return false;
    // Drops writes recorded earlier, so the count below covers this command alone.
    port.writes.clear();
    node->Execute();
    // A result holds one address with its bytes, so a command needing no write or several is
    // refused.
    if (port.writes.size() != 1 || port.writes.front().bytes.empty()) return false;
    command = std::move(port.writes.front());
    return true;
}

}  // namespace

bool DescribedAcquisitionCommands(const std::string& xml, const CameraRead& read,
                                  CarriedCommands::Command& start, CarriedCommands::Command& stop) {
    try {
        GenApi::CNodeMapRef map;
        map._LoadXMLFromString(xml.c_str());
        RecordingPort port(read);
        if (!map._Connect(&port)) return false;
        // Filled as locals so that a failure on either command leaves both outputs untouched.
        CarriedCommands::Command s, t;
        if (!Execute(map, port, "AcquisitionStart", s) || !Execute(map, port, "AcquisitionStop", t))
            return false;
        start = std::move(s);
        stop = std::move(t);
        return true;
    } catch (const GenICam::GenericException&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace rg::gev
