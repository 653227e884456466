// Device profiles and the devices file.

#include "pemb/tessor_devices.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv_core.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "qorv/var.h"

namespace {

// Null becomes an empty string here because a null pointer passed to a %s format is undefined.
const char *S(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

// The nodes of a "device" entry, in the order they are written.
enum device_node_t {
    // The enumerators index kDeviceNodes, so a new node needs its enumerator and its string at the
    // same position in both lists. DN_COUNT stays last because it sizes the array.
    DN_NAME, DN_DEVICETYPE, DN_SERVER, DN_NCPORT, DN_ENTRY_POINT, DN_PROTOCOLS, DN_TRANSPORT,
    DN_COMMENT, DN_COUNT
};
// The explicit DN_COUNT size makes a surplus string a compile error, but a forgotten one would
// leave a null pointer in the last slot.
const char *const kDeviceNodes[DN_COUNT] = {
    "name", "devicetype", "server", "ncport", "entry-point", "protocols", "transport", "comment",
};

// The load, save, listing and command code below all pass this one descriptor, so the file kind
// and the wording of messages stay the same across them.
const profile_store_t kDeviceStore = {TESSOR_FILE_DEVICES, "saved-devices", "saved devices",
                                      "device", "devices"};

// Turns one parsed entry into a device that is not yet on any queue. On failure it returns null
// with the reason in *res; on success the caller must queue the device or free it.
device_cfg_t *new_device_cfg(const val_value_t *entry, status_t *res) {
    // Used for the nodes that may be absent. A null result is simply passed on and leaves the
    // matching field of the device null, or zero for protocols and transport.
    const auto text = [entry](device_node_t n) {
        return profile_entry_text(entry, kDeviceNodes[n], false);
    };
    const xmlChar *name = profile_entry_text(entry, kDeviceNodes[DN_NAME], true);
    if (name == nullptr) {
        log_error("\nError: saved device missing 'name' element");
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    const xmlChar *server = profile_entry_text(entry, kDeviceNodes[DN_SERVER], true);
    if (server == nullptr) {
        log_error("\nError: saved device missing 'server' element");
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // An entry without this leaf gets port 0, which build_devices treats as unset and leaves out
    // again when saving.
    val_value_t *port = profile_entry_leaf(entry, kDeviceNodes[DN_NCPORT]);
    // Zero stands for "not given" and makes create_device_config_ex work the transport out from
    // the port. An entry with port 2023 and no transport thus ends up with
    // TESSOR_TRANSPORT_TCP_DIRECT.
    uint32_t transport = 0;
    if (const xmlChar *tp = text(DN_TRANSPORT)) {
        status_t tres = STATUS_OK;
        transport = ses_get_transport_enum(tp, &tres);
        // An unknown transport name rejects the entire entry, whereas an unknown word in the
        // protocols text is just ignored.
        if (tres != STATUS_OK) {
            *res = STATUS_INVALID_VALUE;
            return nullptr;
        }
    }
    // The texts are duplicated into the device, so it does not depend on the parsed tree staying
    // alive.
    device_cfg_t *dev = create_device_config_ex(
        name, server, nullptr, port != nullptr ? static_cast<uint16_t>(port->unum) : 0,
        profile_protocols_from_text(text(DN_PROTOCOLS)), text(DN_ENTRY_POINT), transport,
        text(DN_COMMENT), res);
    // The device type is kept and written back, though nothing else reads it.
    if (dev != nullptr && !profile_copy_text(text(DN_DEVICETYPE), &dev->devicetype)) {
        // The device is not queued yet, so it can be freed directly. Its devicetype is null at
        // this point, because profile_copy_text clears the target before it tries to copy.
        free_device_cfg(dev);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    return dev;
}

// Callback for profile_store_load, with the ProfileNames of the current load as cookie. *name is
// set before any test, so the caller has it even for an entry that is skipped. A node of another
// kind and a name clash both return STATUS_OK; an entry that cannot be built returns its error.
status_t take_device_entry(server_cb_t *server_cb, val_value_t *entry, const xmlChar **name,
                           void *cookie) {
    auto *names = static_cast<ProfileNames *>(cookie);
    *name = profile_entry_text(entry, "name", true);
    if (val_name(entry) == nullptr || xml_strcmp(val_name(entry), X("device")) != 0) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    device_cfg_t *dev = new_device_cfg(entry, &res);
    if (dev == nullptr) {
        return res;
    }
    // The name "default" is reserved and refused in the same way as a taken one. The clash costs
    // just this entry: the fresh device is freed, as nothing else points to it yet.
    if (xml_strcmp(dev->name, X("default")) == 0 ||
        names->taken<device_cfg_t>(&server_cb->device_cfgQ, entry, dev->name)) {
        log_error("\nError: skipping saved device '%s'; name already used", C(dev->name));
        free_device_cfg(dev);
        return STATUS_OK;
    }
    log_debug("\nAdding saved device '%s'", C(dev->name));
    names->add(dev->name);
    // From here the queue owns the device, and clean_device_cfgQ or one of the delete paths frees
    // it.
    dlq_enque(dev, &server_cb->device_cfgQ);
    return STATUS_OK;
}

// Writes the queued devices under top in queue order. The loop condition tests res, so the first
// failed entry or leaf ends the walk and its status is returned.
status_t build_devices(server_cb_t *server_cb, val_value_t *top, void *) {
    status_t res = STATUS_OK;
    for (device_cfg_t *dev = get_first_device_cfg(server_cb); dev != nullptr && res == STATUS_OK;
         dev = get_next_device_cfg(dev)) {
        val_value_t *entry = profile_add_entry(top, "device", dev->name, "device", &res);
        // Does nothing once res holds an error, which also keeps entry from being used when
        // profile_add_entry failed. Null text means the field is unset, and its leaf is left out.
        const auto add = [&](device_node_t n, const xmlChar *text) {
            if (res == STATUS_OK && text != nullptr) {
                res = profile_add_leaf(entry, kDeviceNodes[n], text, "device");
            }
        };
        add(DN_DEVICETYPE, dev->devicetype);
        add(DN_SERVER, dev->server);
        if (dev->port != 0) {
            // The temporary string lives until the end of this full expression, so its c_str()
            // pointer stays valid during the call to add. Storing the pointer for later use would
            // leave it dangling.
            add(DN_NCPORT, X(std::to_string(dev->port).c_str()));
        }
        add(DN_ENTRY_POINT, dev->entry_point);
        if (dev->protocols != 0) {
            // profile_protocols_from_text reads this text back on the next load and drops words it
            // does not know, so the two spellings must agree.
            add(DN_PROTOCOLS, qorv_get_protocols_enabled(dev->protocols));
        }
        // The stored transport may have been derived from the port when the device was made, so
        // this can write a transport that the loaded entry did not have.
        add(DN_TRANSPORT, ses_get_transport_yang_name(static_cast<ses_transport_t>(dev->transport)));
        add(DN_COMMENT, dev->comment);
    }
    return res;
}

}  // namespace

// Collects the known words of a blank-separated list into a protocol bit set. Matching is exact
// and case-sensitive, and unknown words are skipped without an error. Null or blank text gives 0.
// For " netconf1.1 restconf" the first word spans positions 1 to 11 and the second 12 to 20, the
// end of the string, and both protocols are set.
uint16_t profile_protocols_from_text(const xmlChar *text) {
    static const struct {
        const char *word;
        qorv_protocol_t proto;
    } kWords[] = {{"netconf1.0", QORV_PROTO_NETCONF10},
                  {"netconf1.1", QORV_PROTO_NETCONF11},
                  {"yang-api", QORV_PROTO_YANGAPI},
                  {"restconf", QORV_PROTO_RESTCONF}};
    uint16_t set = 0;
    if (text == nullptr) {
        return set;
    }
    const std::string all(C(text));
    size_t pos = 0;
    while (pos < all.size()) {
        // When just blanks remain, no start is found and the loop must stop here, or substr would
        // be called with a start past the end.
        const size_t start = all.find_first_not_of(" \t\n", pos);
        if (start == std::string::npos) {
            break;
        }
        size_t end = all.find_first_of(" \t\n", start);
        // The last word has no blank after it, so it runs to the end of the string, which then
        // also ends the outer loop.
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string word = all.substr(start, end - start);
        for (const auto &w : kWords) {
            if (word == w.word) {
                qorv_set_val_protocol_enabled(w.proto, &set);
            }
        }
        pos = end;
    }
    return set;
}

// Maps the words of the "create" command, which differ from the names in the devices file that
// ses_get_transport_enum handles. Null and unknown words give 0. As create_device passes port 0,
// the fallback in create_device_config_ex then finds no match either, and the transport stays 0.
uint32_t device_transport_from_create_word(const xmlChar *word) {
    if (word == nullptr) {
        return 0;
    }
    // Plain "tcp" means the direct transport here; TESSOR_TRANSPORT_TCP is chosen by "netconf-tcp"
    // further down. In the same way "tls" selects RESTCONF, not NETCONF.
    if (xml_strcmp(word, X("tcp-qorv")) == 0 || xml_strcmp(word, X("tcp")) == 0) {
        return TESSOR_TRANSPORT_TCP_DIRECT;
    }
    if (xml_strcmp(word, X("tls")) == 0) {
        return TESSOR_TRANSPORT_RESTCONF_TLS;
    }
    if (xml_strcmp(word, X("with-netconf-tls")) == 0) {
        return TESSOR_TRANSPORT_NETCONF_TLS;
    }
    if (xml_strcmp(word, X("netconf-tcp")) == 0) {
        return TESSOR_TRANSPORT_TCP;
    }
    return 0;
}

// Fallback for a device whose transport was not given; 0 means the port does not settle it.
uint32_t device_transport_from_port(uint16_t port, uint16_t protocols) {
    // Only NETCONF versions (one or both) make 6513 NETCONF over TLS.
    const uint16_t netconf = static_cast<uint16_t>((1u << QORV_PROTO_NETCONF10) |
                                                   (1u << QORV_PROTO_NETCONF11));
    // The mask test finds bits other than the two NETCONF ones. With NETCONF 1.1 alone nothing is
    // left over and TLS is chosen; with NETCONF 1.1 plus RESTCONF one bit remains and the result
    // is 0. An empty set has no leftover bits either, hence the separate test for 0.
    if (port == 6513 && protocols != 0 && (protocols & ~netconf) == 0) {
        return TESSOR_TRANSPORT_NETCONF_TLS;
    }
    // This port decides by itself, whatever the protocols are.
    if (port == 2023) {
        return TESSOR_TRANSPORT_TCP_DIRECT;
    }
    return 0;
}

// Saves the device queue through build_devices. A null file selects the devices file from the
// tessor variables.
status_t save_devices(server_cb_t *server_cb, const xmlChar *file) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return profile_store_save(server_cb, &kDeviceStore,
                              file != nullptr ? file : tessor_vars_get_devices_file(),
                              build_devices, nullptr);
}

// Loads devices into the queue next to those already there, and returns the status of the load
// itself. The later steps run whether or not the load succeeded and do not change that status.
status_t load_devices(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Lives for a single load, so names recorded during one load do not carry over to the next.
    ProfileNames names;
    const xmlChar *path = file != nullptr ? file : tessor_vars_get_devices_file();
    status_t res = profile_store_load(server_cb, &kDeviceStore, path, must_exist,
                                      &server_cb->devices_file_found, take_device_entry, &names);
    profile_store_loaded(server_cb, &kDeviceStore, path, build_devices, nullptr);
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
        log_debug("\n load_devices.");
        show_devices_cfg(server_cb, HELP_MODE_NORMAL);
    }
    return res;
}

// Lets callers tell "nothing to copy", which is true with *out null, from "out of memory", which
// is false. *out is overwritten without being freed, so it must not hold an owned string on entry.
bool profile_copy_text(const xmlChar *text, xmlChar **out) {
    *out = nullptr;
    if (text == nullptr) {
        return true;
    }
    *out = xml_strdup(text);
    return *out != nullptr;
}

// Makes a device that owns copies of the given texts; the caller must queue it or free it. The
// name is required, while server, entry_point and comment may be null. The unnamed parameter is
// ignored. A null res yields null at once, since there would be no way to report a reason.
device_cfg_t *create_device_config_ex(const xmlChar *name, const xmlChar *server,
                                      const xmlChar *, uint16_t port, uint16_t protocols,
                                      const xmlChar *entry_point, uint32_t transport,
                                      const xmlChar *comment, status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (name == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // Zeroed memory makes every string pointer null, so free_device_cfg can be called on a device
    // that is just partly filled in.
    auto *dev = static_cast<device_cfg_t *>(calloc(1, sizeof(device_cfg_t)));
    if (dev == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    // Must come before the copies below, because their failure path calls free_device_cfg, which
    // cleans varQ.
    dlq_createSQue(&dev->varQ);
    dev->port = port;
    dev->protocols = protocols;
    // A transport given by the caller wins over the port. Port 6513 with an explicit transport
    // keeps that transport, even if the protocols are pure NETCONF.
    dev->transport = transport != 0 ? transport : device_transport_from_port(port, protocols);
    // The chain stops at the first failed copy, and the fields after it are still null from
    // calloc.
    if (!profile_copy_text(name, &dev->name) || !profile_copy_text(server, &dev->server) ||
        !profile_copy_text(entry_point, &dev->entry_point) ||
        !profile_copy_text(comment, &dev->comment)) {
        free_device_cfg(dev);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = STATUS_OK;
    return dev;
}

device_cfg_t *create_device_config(const xmlChar *name, const xmlChar *server, uint16_t port,
                                   uint16_t protocols, const xmlChar *entry_point,
                                   uint32_t transport, status_t *res) {
    return create_device_config_ex(name, server, nullptr, port, protocols, entry_point,
                                   transport, nullptr, res);
}

// Frees the device with its strings and variables, but does not unlink it. A queued device must be
// taken off its queue first, and its name must not be used afterwards.
void free_device_cfg(device_cfg_t *device_cfg) {
    if (device_cfg == nullptr) {
        return;
    }
    var_clean_varQ(&device_cfg->varQ);
    free(device_cfg->name);
    free(device_cfg->devicetype);
    free(device_cfg->server);
    free(device_cfg->entry_point);
    free(device_cfg->comment);
    free(device_cfg);
}

// Returns the first device in queue order whose name matches exactly, or null when an argument is
// null or nothing matches.
device_cfg_t *find_device_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    for (device_cfg_t *dev = get_first_device_cfg(server_cb); dev != nullptr;
         dev = get_next_device_cfg(dev)) {
        if (dev->name != nullptr && xml_strcmp(dev->name, name) == 0) {
            return dev;
        }
    }
    return nullptr;
}

// Tests identity, not equality: a copy with the same name and contents is not counted as saved.
// The fields of device_cfg are not read, just its address compared.
bool device_cfg_is_saved(server_cb_t *server_cb, const device_cfg_t *device_cfg) {
    if (server_cb == nullptr || device_cfg == nullptr) {
        return false;
    }
    for (device_cfg_t *dev = get_first_device_cfg(server_cb); dev != nullptr;
         dev = get_next_device_cfg(dev)) {
        if (dev == device_cfg) {
            return true;
        }
    }
    return false;
}

device_cfg_t *get_first_device_cfg(server_cb_t *server_cb) {
    return server_cb != nullptr
               ? static_cast<device_cfg_t *>(dlq_firstEntry(&server_cb->device_cfgQ))
               : nullptr;
}

// Reads the link inside the given device, so a loop that may free the device has to fetch the next
// one beforehand, as clear_devices does.
device_cfg_t *get_next_device_cfg(device_cfg_t *device_cfg) {
    return device_cfg != nullptr ? static_cast<device_cfg_t *>(dlq_nextEntry(device_cfg))
                                 : nullptr;
}

// Both server and port must match exactly, and the first match in queue order wins. A device saved
// without a port has port 0 and is found just when the caller passes 0. A null server matches
// nothing.
device_cfg_t *find_device_profile_match(server_cb_t *server_cb, const xmlChar *server,
                                        uint16_t port) {
    for (device_cfg_t *dev = get_first_device_cfg(server_cb); dev != nullptr;
         dev = get_next_device_cfg(dev)) {
        if (server != nullptr && dev->server != nullptr && xml_strcmp(dev->server, server) == 0 &&
            dev->port == port) {
            return dev;
        }
    }
    return nullptr;
}

// A session profile counts as a user even if it is not connected, because it holds a plain pointer
// that would dangle once the device was freed. An unknown name is not in use, and a null server_cb
// also ends at that early return.
bool check_device_is_in_use(server_cb_t *server_cb, const xmlChar *name) {
    device_cfg_t *saved = find_device_cfg(server_cb, name);
    if (saved == nullptr) {
        return false;
    }
    for (session_cfg_t *scfg = get_first_session_cfg(server_cb); scfg != nullptr;
         scfg = get_next_session_cfg(scfg)) {
        if (scfg->device_cfg == saved) {
            return true;
        }
    }
    // So is the saved profile a named connect holds until its session is up.
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (scb->connect_replaced_cfg != nullptr && scb->connect_replaced_cfg->device_cfg == saved) {
            return true;
        }
    }
    return false;
}

// Looks at live sessions, not at saved profiles. A device named by a saved session profile with no
// open session is therefore in use but not connected.
bool check_device_is_connected(server_cb_t *server_cb, const xmlChar *name) {
    device_cfg_t *saved = find_device_cfg(server_cb, name);
    if (saved == nullptr || !server_connected(server_cb)) {
        return false;
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (session_connected(scb) && scb->session_cfg != nullptr &&
            scb->session_cfg->device_cfg == saved) {
            return true;
        }
    }
    return false;
}

status_t delete_one_device(server_cb_t *server_cb, const xmlChar *name) {
    if (check_device_is_in_use(server_cb, name)) {
        log_error("\nError: cannot delete device '%s' because it is in use.", S(name));
        return STATUS_OPERATION_FAILED;
    }
    // A name that is not found still gives STATUS_OK, since the wanted result already holds. A
    // device that is found leaves the queue before its memory goes.
    device_cfg_t *dev = find_device_cfg(server_cb, name);
    if (dev != nullptr) {
        dlq_remove(dev);
        free_device_cfg(dev);
    }
    return STATUS_OK;
}

// Puts device_cfg in the place of the saved device called name, or appends it if there is none. On
// STATUS_OK the queue owns it; on an error it still belongs to the caller. It must be a separate
// device that is not queued yet.
status_t swap_device_config(server_cb_t *server_cb, const xmlChar *name,
                            device_cfg_t *device_cfg) {
    if (server_cb == nullptr || name == nullptr || device_cfg == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (check_device_is_connected(server_cb, name)) {
        log_error("\nError: cannot delete device '%s' because it is in use", C(name));
        return STATUS_RESOURCE_IN_USE;
    }
    device_cfg_t *old = find_device_cfg(server_cb, name);
    if (old == nullptr) {
        dlq_enque(device_cfg, &server_cb->device_cfgQ);
        return STATUS_OK;
    }
    // Inserting behind the old device before removing it keeps the position in the list: swapping
    // the second of three devices leaves the new one second.
    dlq_insertAfter(device_cfg, old);
    dlq_remove(old);
    for (session_cfg_t *scfg = get_first_session_cfg(server_cb); scfg != nullptr;
         scfg = get_next_session_cfg(scfg)) {
        // Session profiles refer to their device by pointer, so those that point at the old one
        // are moved over before it is freed.
        if (scfg->device_cfg == old) {
            scfg->device_cfg = device_cfg;
        }
    }
    free_device_cfg(old);
    return STATUS_OK;
}

// Empties the queue without asking whether a device is in use, so session profiles must not follow
// their device pointers afterwards.
void clean_device_cfgQ(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    while (!dlq_empty(&server_cb->device_cfgQ)) {
        free_device_cfg(static_cast<device_cfg_t *>(dlq_deque(&server_cb->device_cfgQ)));
    }
}

void show_device_cfg(server_cb_t *server_cb, const device_cfg_t *dev, uint32_t mode) {
    if (dev == nullptr) {
        return;
    }
    // The state is looked up by name among the saved devices, so a dev that is not queued shows
    // the state of the saved device with the same name, or false if there is none.
    const bool connected = check_device_is_connected(server_cb, dev->name);
    // Brief mode prints one line, with "*" marking a connected device. Other modes print server
    // and state, and full mode adds port, protocols and any entry point.
    if (mode == HELP_MODE_BRIEF) {
        log_info("\nDevice '%s': @%s %s", S(dev->name), S(dev->server), connected ? "*" : "");
        return;
    }
    log_info("\nDevice '%s':\n   server: %s\n   connected: %s\n", S(dev->name), S(dev->server),
             connected ? "true" : "false");
    if (mode == HELP_MODE_FULL) {
        log_info("   port: %u\n   protocols: %s\n", static_cast<unsigned>(dev->port),
                 C(qorv_get_protocols_enabled(dev->protocols)));
        if (dev->entry_point != nullptr) {
            log_info("   entry-point: '%s'\n", C(dev->entry_point));
        }
    }
}

void show_devices_cfg(server_cb_t *server_cb, uint32_t mode) {
    // The null test has to come first, because the arguments of profile_list_head read server_cb.
    // If that call returns false, no devices are listed.
    if (server_cb == nullptr ||
        !profile_list_head(&kDeviceStore, dlq_count(&server_cb->device_cfgQ), server_cb->devices_file_found,
                           server_cb->devices_file, tessor_vars_get_devices_file())) {
        return;
    }
    for (device_cfg_t *dev = get_first_device_cfg(server_cb); dev != nullptr;
         dev = get_next_device_cfg(dev)) {
        show_device_cfg(server_cb, dev, mode);
    }
}

namespace {

// "save": the current session's device under a new name.
status_t save_current_device(server_cb_t *server_cb, const val_value_t *, const xmlChar *save) {
    // This changes just when making the copy fails; the refusals below log a message and return
    // STATUS_OK.
    status_t res = STATUS_OK;
    session_cb_t *cur = get_cur_session_cb(server_cb);
    if (cur == nullptr || !session_connected(cur) || cur->session_cfg == nullptr) {
        log_error("\nError: cannot save current device because current session has not "
                  "been active");
        return res;
    }
    if (check_device_is_connected(server_cb, save)) {
        log_debug("\nDevice '%s' is active.", C(save));
        return res;
    }
    // Needed besides the check above because the two look in different places: that one walks live
    // sessions, this one saved session profiles and connects still under way.
    if (check_device_is_in_use(server_cb, save)) {
        log_debug("\nDevice '%s' is in use.", C(save));
        return res;
    }
    const bool exists = find_device_cfg(server_cb, save) != nullptr;
    log_info(exists ? "\nReplacing saved device '%s' with current device info"
                    : "\nSaving current device as '%s'",
             C(save));
    update_tessor_param_change_flag(TESSOR_FILE_DEVICES, true);
    const device_cfg_t *src = cur->session_cfg->device_cfg;
    if (src == nullptr) {
        log_error("\nError: Missing current device info");
        return res;
    }
    // The copy is made before the old device is deleted, so running out of memory leaves the saved
    // device as it was.
    device_cfg_t *copy = create_device_config_ex(save, src->server, nullptr, src->port,
                                                 src->protocols, src->entry_point,
                                                 src->transport, src->comment, &res);
    if (copy == nullptr) {
        log_error("\nError: save device '%s' failed (%s)", C(save), get_error_string(res));
    } else if (exists && delete_one_device(server_cb, save) != STATUS_OK) {
        log_error("\nFailed to replace the saved device '%s'", C(save));
        free_device_cfg(copy);
    } else {
        // A replaced device moves to the end of the list, unlike in swap_device_config, which
        // keeps the place.
        dlq_enque(copy, &server_cb->device_cfgQ);
    }
    return res;
}

// "create" with "server": a new device; without "server" nothing is made.
status_t create_device(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *create = profile_parm_text(valset, "create");
    const xmlChar *server = profile_parm_text(valset, "server");
    status_t res = STATUS_OK;
    // Runs before the server test, so an existing name is an error even when no server was given.
    if (find_device_cfg(server_cb, create) != nullptr) {
        log_error("\nThis device-id already exists '%s' ", C(create));
        return STATUS_ENTRY_EXISTS;
    }
    if (server == nullptr) {
        return res;
    }
    uint16_t protocols = 0;
    if (const xmlChar *words = profile_parm_text(valset, "protocols")) {
        protocols = profile_protocols_from_text(words);
    } else {
        // The default applies when the parameter is absent. A protocols text without any known
        // word gives an empty set instead.
        qorv_set_val_protocol_enabled(QORV_PROTO_NETCONF11, &protocols);
    }
    device_cfg_t *dev = create_device_config_ex(
        create, server, nullptr, 0, protocols, profile_parm_text(valset, "entry-point"),
        device_transport_from_create_word(profile_parm_text(valset, "transport")), nullptr,
        &res);
    if (dev != nullptr) {
        dlq_enque(dev, &server_cb->device_cfgQ);
        log_info("\nA new device is created: device-id=%s name=%s server=%s", C(create),
                 C(create), C(server));
    }
    return res;
}

}  // namespace

namespace {

// This and the next function return the address of a field, which gives the shared command code
// access to the server's own list and file name.
dlq_hdrT *device_list(server_cb_t *server_cb) { return &server_cb->device_cfgQ; }
xmlChar **devices_saved(server_cb_t *server_cb) { return &server_cb->devices_file; }

// Devices a session profile shares stay (said).
void clear_devices(server_cb_t *server_cb) {
    device_cfg_t *dev = get_first_device_cfg(server_cb);
    while (dev != nullptr) {
        // Fetched first because dev may be freed below, and its link with it.
        device_cfg_t *next = get_next_device_cfg(dev);
        if (check_device_is_in_use(server_cb, dev->name)) {
            log_info("\nCannot delete device '%s' because it is in use.", S(dev->name));
        } else {
            dlq_remove(dev);
            free_device_cfg(dev);
        }
        dev = next;
    }
}

// Initialised by position, so the entries must follow the member order of profile_list_cmd_t. It
// supplies the device-specific steps to profile_list_command.
const profile_list_cmd_t kDevicesCmd = {
    &kDeviceStore,
    "\nError: device(s) active, cannot clear all devices\n",
    device_list,
    clear_devices,
    tessor_vars_get_devices_file,
    load_devices,
    save_devices,
    devices_saved,
    show_devices_cfg,
};

// Hides the device type behind void * so it fits the shared item table; show_device casts back to
// the same type.
void *find_device(server_cb_t *server_cb, const xmlChar *name) {
    return find_device_cfg(server_cb, name);
}

void show_device(server_cb_t *server_cb, const void *dev, uint32_t mode) {
    show_device_cfg(server_cb, static_cast<const device_cfg_t *>(dev), mode);
}

// Also filled by position. A null entry supplies no device-specific value, and must stay to keep
// the later ones in their slots.
const profile_item_cmd_t kDeviceCmd = {
    &kDeviceStore,
    nullptr,
    device_list,
    find_device,
    check_device_is_in_use,
    delete_one_device,
    "Deleting",
    save_current_device,
    nullptr,
    create_device,
    show_device,
};

}  // namespace

// Handles the command for a single device; the behaviour comes from the callbacks in kDeviceCmd.
status_t do_device_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len) {
    return profile_item_command(server_cb, session_cb, rpc, line, len, &kDeviceCmd);
}

// Counterpart for the whole list, which loads, saves, clears and shows through kDevicesCmd.
status_t do_devices_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    return profile_list_command(server_cb, session_cb, rpc, line, len, &kDevicesCmd);
}

status_t do_device(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    return profile_set_current_command(server_cb, session_cb, rpc, line, len, change_device);
}

status_t change_device(server_cb_t *, const xmlChar *) { return STATUS_OK; }

status_t connect_named_device(val_value_t *, server_cb_t *) { return STATUS_OK; }
