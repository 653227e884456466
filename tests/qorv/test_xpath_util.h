// Test helpers for the XPath tests: a libxml2 document as an XPath tree for our engine,
// libxml2's own XPath engine as the reference, value trees built from the same
// document, and one printable form for results of both engines so that they compare
// as strings.
#ifndef VELORIN_TESTS_QORV_XPATH_TEST_UTIL_H
#define VELORIN_TESTS_QORV_XPATH_TEST_UTIL_H

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qorv/val.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"

namespace xptest {

using Prefixes = std::vector<std::pair<std::string, std::string>>;

// Full path of a file under tests/qorv/data/xpath.
std::string data_path(const std::string &name);

class XmlDoc {
public:
    // 'noblanks': drop white-space-only text (data-like documents).
    XmlDoc(const std::string &file, bool noblanks);
    ~XmlDoc();
    XmlDoc(const XmlDoc &) = delete;
    XmlDoc &operator=(const XmlDoc &) = delete;

    xmlDocPtr doc() const { return doc_; }
    // The single node libxml2 selects with 'path' (the document for "").
    xmlNodePtr node(const std::string &path, const Prefixes &pfx) const;

private:
    xmlDocPtr doc_ = nullptr;
};

// Walk table over a libxml2 document (cookie: the xmlDoc).
const xpath_node_ops_t *xml_ops();

// Readable identity of a libxml2 node ("/doc[1]/list[1]/item[2]/@n", "ns(a)@/doc[1]").
std::string describe(xmlNodePtr n);

// libxml2's result for 'expr' at 'context', printed; "error" when it fails.
std::string libxml_eval(const XmlDoc &doc, xmlNodePtr context, const std::string &expr,
                        const Prefixes &pfx);

// Our result over the libxml2 tree, printed; "error <status>" when it fails.
std::string ours_eval_xml(const XmlDoc &doc, xmlNodePtr context, const std::string &expr,
                          const Prefixes &pfx);

// A value tree copied from the document: a root container ("data") holding the
// document element; elements with text only become string leaves, attributes metadata.
// 'map' records which libxml2 node each value node stands for.
struct ValDoc {
    val_value_t *root = nullptr;
    std::map<const void *, xmlNodePtr> map;
    ~ValDoc();
};
void build_val_doc(const XmlDoc &doc, ValDoc &out);
val_value_t *val_for(const ValDoc &vd, xmlNodePtr n);

// Our result over the value tree, printed with the libxml2 identities.
std::string ours_eval_val(const ValDoc &vd, val_value_t *context, const std::string &expr,
                          const Prefixes &pfx);

}  // namespace xptest

#endif
