// Help texts of programs, modules, objects and types, built on obj_dump_template.
#include "qorv/help.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "qorv/log.h"

namespace {

// A null string becomes "", so optional fields can go straight to a %s.
const char *cs(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : ""; }

// Nesting limit for obj_dump_template. Most callers pass 0 unless the mode is full; only
// help_object uses the value 1 of the brief and normal modes.
uint32_t nest_for(help_mode_t mode) {
    switch (mode) {
    case HELP_MODE_BRIEF: return 1;
    case HELP_MODE_NORMAL: return 1;
    default: return 64;
    }
}

void text_line(int32_t indent, const char *label, const xmlChar *text) {
    // A missing text drops the whole line, label included, so callers pass optional fields without
    // testing them.
    if (!text) return;
    help_write_text_block(indent, (std::string(label) + cs(text)).c_str(), false);
}

// Any one of the three flags is enough to keep an object out of the help.
bool visible(const obj_template_t *obj) {
    return !(obj->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED | OBJ_FL_HIDDEN));
}

// Objects of one kind among the module's top objects.
void list_objects(qorv_module_t *mod, const char *heading, bool (*want)(const obj_template_t *),
                  help_mode_t mode) {
    // The heading is held back until the first object passes both tests, so a module without such
    // objects prints no empty section.
    bool any = false;
    for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ)); obj;
         obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
        if (!want(obj) || !visible(obj)) continue;
        if (!any) {
            log_write("\n\n  %s:", heading);
            any = true;
        }
        if (mode == HELP_MODE_BRIEF) {
            log_indent(4);
            log_write("%s", cs(obj->name));
        } else {
            obj_dump_template(obj, mode, mode == HELP_MODE_FULL ? nest_for(mode) : 0, 4);
        }
    }
}

// These three give the object tests the exact signature that list_objects takes as its filter.
bool is_rpc(const obj_template_t *obj) { return obj_is_rpc(obj); }
bool is_notif(const obj_template_t *obj) { return obj_is_notif(obj); }
bool is_data(const obj_template_t *obj) { return obj_is_data(obj); }

}  // namespace

extern "C" {

void help_write_text_block(int32_t indent, const char *text, bool to_stdout) {
    // The margin holds the line break and the indent together, and is written before the first
    // line and in place of each newline. With indent 4, "a\nb" becomes "\n    a\n    b", with no
    // newline at the end. A negative indent counts as 0, and a null text still yields the margin.
    const std::string margin = "\n" + std::string(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
    std::string out = margin;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '\n') {
            out += margin;
        } else {
            out += *p;
        }
    }
    if (to_stdout) {
        // Passed as an argument, not as the format, since descriptions may contain percent signs.
        log_stdout("%s", out.c_str());
    } else {
        log_write("%s", out.c_str());
    }
}

status_t help_program_module(const xmlChar *modname, help_mode_t mode) {
    qorv_module_t *mod = modname ? qorv_find_module(modname, nullptr) : nullptr;
    // A null name and an unknown module give the same status, and nothing has been written by
    // then.
    if (!mod) return STATUS_MODULE_NOT_FOUND;
    log_write("\n\n  %s", cs(mod->name));
    if (mod->version) log_write(" %s", cs(mod->version));
    // The comparison relies on the modes being numbered in rising order of detail, as
    // help_cvt_enum also does.
    if (mode >= HELP_MODE_NORMAL) text_line(4, "", mod->descr);
    // The program's parameters are the children of the top object that bears the module's own
    // name: for a module "foo", the object "foo". Without it, or when it has no children, the
    // section is left out.
    obj_template_t *cli = qorv_find_object(mod, modname);
    if (cli && obj_first_child(cli)) {
        log_write("\n\n  Command Line Parameters");
        for (obj_template_t *ch = obj_first_child(cli); ch; ch = obj_next_child(ch)) {
            if (visible(ch)) obj_dump_template(ch, mode, mode == HELP_MODE_FULL ? nest_for(mode) : 0, 4);
        }
    }
    // Commands are listed by name only, whatever the requested mode, and not at all in brief mode.
    if (mode >= HELP_MODE_NORMAL) list_objects(mod, "Commands", is_rpc, HELP_MODE_BRIEF);
    log_write("\n");
    return STATUS_OK;
}

void help_data_module(qorv_module_t *mod, help_mode_t mode) {
    if (!mod) return;
    log_write("\n\n  module: %s", cs(mod->name));
    // The revision is shown even in brief mode; the fields below it need at least normal.
    text_line(4, "revision: ", mod->version);
    if (mode >= HELP_MODE_NORMAL) {
        text_line(4, "namespace: ", mod->ns);
        text_line(4, "prefix: ", mod->prefix);
        text_line(4, "source: ", mod->source);
        text_line(4, "", mod->descr);
    }
    list_objects(mod, "rpcs", is_rpc, mode);
    list_objects(mod, "notifications", is_notif, mode);
    list_objects(mod, "data nodes", is_data, mode);
    // Type definitions appear only in full mode and only by name; help_type gives the details of
    // one.
    if (mode == HELP_MODE_FULL) {
        bool any = false;
        for (auto *typ = static_cast<typ_template_t *>(dlq_firstEntry(&mod->typedefQ)); typ;
             typ = typ_next_typedef(typ)) {
            if (!any) log_write("\n\n  typedefs:");
            any = true;
            log_indent(4);
            log_write("%s", cs(typ->name));
        }
    }
    log_write("\n");
}

void help_object(obj_template_t *obj, help_mode_t mode) {
    if (!obj) return;
    // An operation is not dumped as one object: its input and output are taken apart so that each
    // gets a heading with its parameters below.
    if (obj_is_rpc(obj) || obj_is_action(obj)) {
        log_write("\n\n  %s %s", cs(obj_get_typestr(obj)), cs(obj->name));
        if (mode >= HELP_MODE_NORMAL) text_line(4, "", obj_get_help_description(obj));
        for (obj_template_t *io : {obj_get_input(obj), obj_get_output(obj)}) {
            // An operation may lack either part, or have one without parameters; neither case gets
            // a heading.
            if (!io || !obj_first_child(io)) continue;
            log_write("\n\n    %s", cs(obj_get_typestr(io)));
            for (obj_template_t *ch = obj_first_child(io); ch; ch = obj_next_child(ch)) {
                if (visible(ch)) obj_dump_template(ch, mode, mode == HELP_MODE_FULL ? nest_for(mode) : 0, 6);
            }
        }
        log_write("\n");
        return;
    }
    // Other objects use the nesting limit even in brief and normal mode, so a single object is
    // shown with limit 1 where the module lists use 0.
    obj_dump_template(obj, mode, nest_for(mode), 2);
    log_write("\n");
}

void help_type(typ_template_t *typ, help_mode_t mode) {
    if (!typ) return;
    const typ_def_t *td = &typ->typdef;
    log_write("\n\n  type %s", cs(typ->name));
    log_indent(4);
    log_write("base type: %s", cs(typ_get_btype_name(typ_get_basetype(td))));
    if (mode >= HELP_MODE_NORMAL) {
        text_line(4, "", typ->descr);
        // A default or units set on the named type itself wins; otherwise the value found through
        // its type definition is used. If both are null, text_line prints nothing.
        text_line(4, "default: ", typ->defval ? typ->defval : typ_get_default(td));
        text_line(4, "units: ", typ->units ? typ->units : typ_get_units(td));
    }
    if (mode == HELP_MODE_FULL) {
        text_line(4, "range: ", td->rangestr);
        // Each pattern gets its own labelled line, since a type may carry several.
        for (typ_pattern_t *p = typ_first_pattern(td); p; p = typ_next_pattern(p)) {
            text_line(4, "pattern: ", p->pattern);
        }
        for (typ_enum_t *e = typ_first_enumdef(td); e; e = typ_next_enumdef(e)) {
            // Enum names sit two columns deeper than the labelled lines, without a label.
            text_line(6, "", e->name);
        }
        text_line(4, "reference: ", typ->ref);
    }
    log_write("\n");
}

const xmlChar *help_cvt_enum(uint32_t mode) {
    // The position in this table is the mode's number, so the order must follow help_mode_t. The
    // strings are static and must not be freed. Zero and numbers from 4 up give an empty string.
    static const char *const names[] = {"", "brief", "normal", "full"};
    return reinterpret_cast<const xmlChar *>(mode < 4 ? names[mode] : "");
}

uint32_t help_cvt_str(const xmlChar *name) {
    // Starts at 1 so that an empty name does not match entry 0. The comparison is exact: "full"
    // gives 3, while "Full", an unknown word and null all give 0.
    for (uint32_t i = 1; i < 4; ++i) {
        if (name && std::strcmp(cs(name), cs(help_cvt_enum(i))) == 0) return i;
    }
    return 0;
}

}  // extern "C"
