#include "platform/XmlDocument.h"

#include "platform/BackgroundWrites.h"
#include "platform/Encoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <climits>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

namespace platform {

namespace {

// The declaration every file is written under; an alias of code page 936 (InitLibxml).
const char* const kWrittenEncoding = "gb2312";

xmlNodePtr N(void* node) { return static_cast<xmlNodePtr>(node); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

xmlParserInputPtr RefuseExternalEntity(const char* url, const char*, xmlParserCtxtPtr ctxt)
{
    // Settings files never need an outside entity or DTD; refuse them all.
    return nullptr;
}

void Silent(void*, const char*, ...) { }

// libxml2 reads a long non-ASCII name through its code page converter only when the name
// falls whole in the converted part of the input (about 87 Chinese characters near the
// start fail); UTF-8 is read from memory whole. Shorter names load at every offset.
constexpr size_t kLongestConvertedName = 120;

bool FitsCodePage936(const xmlChar* name)
{
    if (!name)
        return true;
    std::string_view text(reinterpret_cast<const char*>(name));
    for (unsigned char c : text) {
        if (c >= 0x80) {
            if (text.size() > kLongestConvertedName)
                return false;
            try {
                GbkLength(text);
            } catch (const EncodingError&) {
                // Not an error: the answer is that the file goes out as UTF-8.
                return false;
            }
            return true;
        }
    }
    return true;
}

// A character the code page lacks is written as a character reference, which XML allows in
// text but not in a name: such a file would not load again.
bool NamesFitCodePage936(xmlNodePtr node)
{
    for (; node; node = node->next) {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            if (!FitsCodePage936(node->name))
                return false;
            for (xmlAttrPtr a = node->properties; a; a = a->next)
                if (!FitsCodePage936(a->name) || !NamesFitCodePage936(a->children))
                    return false;
            if (!NamesFitCodePage936(node->children))
                return false;
            break;
        case XML_ENTITY_REF_NODE: // its children are the declaration, checked with the doctype
        case XML_PI_NODE:
            if (!FitsCodePage936(node->name))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// The doctype is checked whole as it will be written: its name, declarations and content
// models all hold names.
bool DoctypeFitsCodePage936(xmlDocPtr doc)
{
    if (!doc->intSubset)
        return true;
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        return false;
    xmlNodeDump(buffer, doc, reinterpret_cast<xmlNodePtr>(doc->intSubset), 0, 0);
    const bool fits = FitsCodePage936(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return fits;
}

bool NamesFitCodePage936(xmlDocPtr doc)
{
    return DoctypeFitsCodePage936(doc) && NamesFitCodePage936(doc->children);
}

void InitLibxml()
{
    // libxml2 keeps its error handler per thread; ours go to XmlError, not to stderr.
    xmlSetGenericErrorFunc(nullptr, Silent);
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Windows reads and writes "gb2312" as code page 936, which has all of GBK.
        xmlAddEncodingAlias("CP936", "GB2312");
        xmlAddEncodingAlias("CP936", "GBK");
        xmlAddEncodingAlias("CP936", "CSGB2312");
        xmlSetExternalEntityLoader(RefuseExternalEntity);
        xmlThrDefSetGenericErrorFunc(nullptr, Silent);
    });
}

// The text made storable: malformed UTF-8 becomes U+FFFD and characters XML 1.0 cannot
// carry (most C0 controls, U+FFFE, U+FFFF) are dropped, so a saved file always loads again.
std::string Storable(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    for (size_t i = 0; i < in.size();) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r')
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        int len = xmlUTF8Size(reinterpret_cast<const xmlChar*>(in.data() + i));
        unsigned int code = 0;
        bool ok = len >= 2 && i + len <= in.size();
        if (ok) {
            int avail = len;
            int got = xmlGetUTF8Char(reinterpret_cast<const xmlChar*>(in.data() + i), &avail);
            ok = got >= 0 && avail == len;
            code = static_cast<unsigned int>(got);
            // Overlong forms and surrogates slip through xmlGetUTF8Char.
            const unsigned int minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = ok && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (code != 0xFFFE && code != 0xFFFF)
            out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

xmlNodePtr Require(void* node)
{
    if (!node)
        throw XmlError("no such XML element");
    return N(node);
}

std::string ToString(xmlChar* text)
{
    if (!text)
        return {};
    std::string s(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return s;
}

bool IsElement(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }

} // namespace

// ---- Settings values ----

std::optional<int64_t> ParseSettingsInt(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (value > (UINT64_MAX - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    if (negative) {
        if (value > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        return static_cast<int64_t>(0 - value);
    }
    if (value > uint64_t(INT64_MAX))
        return std::nullopt;
    return static_cast<int64_t>(value);
}

std::optional<bool> ParseSettingsBool(std::string_view text)
{
    const auto same = [&](std::string_view word) {
        if (text.size() != word.size())
            return false;
        for (size_t i = 0; i < text.size(); ++i)
            if ((text[i] | 0x20) != word[i])
                return false;
        return true;
    };
    if (same("true"))
        return true;
    if (same("false"))
        return false;
    if (auto number = ParseSettingsInt(text))
        return *number != 0;
    return std::nullopt;
}

// ---- XmlElement ----

bool XmlElement::BoolValue() const
{
    auto text = Value();
    if (!text)
        throw XmlError("missing Value of " + Name());
    auto value = ParseSettingsBool(*text);
    if (!value)
        throw XmlError("'" + *text + "' is not a valid boolean value");
    return *value;
}

int64_t XmlElement::IntValue() const
{
    auto text = Value();
    if (!text)
        throw XmlError("missing Value of " + Name());
    auto value = ParseSettingsInt(*text);
    if (!value)
        throw XmlError("'" + *text + "' is not a valid integer value");
    return *value;
}

std::string XmlElement::Name() const { return reinterpret_cast<const char*>(Require(node_)->name); }

std::string XmlElement::Text() const { return ToString(xmlNodeGetContent(Require(node_))); }

void XmlElement::SetText(std::string_view text)
{
    xmlNodePtr node = Require(node_);
    RemoveChildren();
    const std::string clean = Storable(text);
    if (!clean.empty())
        xmlAddChild(node, xmlNewDocTextLen(node->doc, X(clean), static_cast<int>(clean.size())));
}

std::optional<std::string> XmlElement::Attribute(std::string_view name) const
{
    xmlNodePtr node = Require(node_);
    const std::string key(name);
    if (!xmlHasProp(node, X(key)))
        return std::nullopt;
    return ToString(xmlGetProp(node, X(key)));
}

std::vector<std::pair<std::string, std::string>> XmlElement::Attributes() const
{
    std::vector<std::pair<std::string, std::string>> out;
    xmlNodePtr node = Require(node_);
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
        out.emplace_back(reinterpret_cast<const char*>(attr->name), ToString(xmlNodeListGetString(node->doc, attr->children, 1)));
    return out;
}

std::string XmlElement::AttributeOr(std::string_view name, std::string_view fallback) const
{
    auto value = Attribute(name);
    return value ? *value : std::string(fallback);
}

void XmlElement::SetAttribute(std::string_view name, std::string_view value)
{
    xmlNodePtr node = Require(node_);
    const std::string key(name);
    // xmlSetProp stores the value as it stands (no entity parsing); the writer escapes it.
    if (!xmlSetProp(node, X(key), X(Storable(value))))
        throw XmlError("cannot set attribute " + key);
}

void XmlElement::RemoveAttribute(std::string_view name)
{
    xmlNodePtr node = Require(node_);
    const std::string key(name);
    if (xmlAttrPtr attr = xmlHasProp(node, X(key)))
        xmlRemoveProp(attr);
}

std::vector<XmlElement> XmlElement::Children() const
{
    std::vector<XmlElement> children;
    for (xmlNodePtr child = Require(node_)->children; child; child = child->next)
        if (IsElement(child))
            children.push_back(XmlElement(child));
    return children;
}

XmlElement XmlElement::Child(std::string_view name) const
{
    const std::string key(name);
    for (xmlNodePtr child = Require(node_)->children; child; child = child->next)
        if (IsElement(child) && xmlStrEqual(child->name, X(key)))
            return XmlElement(child);
    return {};
}

XmlElement XmlElement::ChildAt(size_t index) const
{
    for (xmlNodePtr child = Require(node_)->children; child; child = child->next)
        if (IsElement(child) && index-- == 0)
            return XmlElement(child);
    return {};
}

XmlElement XmlElement::AddChild(std::string_view name)
{
    xmlNodePtr node = Require(node_);
    const std::string key(name);
    xmlNodePtr child = xmlNewDocNode(node->doc, nullptr, X(key), nullptr);
    if (!child || !xmlAddChild(node, child))
        throw XmlError("cannot add element " + key);
    return XmlElement(child);
}

XmlElement XmlElement::EnsureChild(std::string_view name)
{
    if (XmlElement existing = Child(name))
        return existing;
    return AddChild(name);
}

void XmlElement::Remove()
{
    xmlNodePtr node = Require(node_);
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    node_ = nullptr;
}

void XmlElement::RemoveChildren()
{
    xmlNodePtr node = Require(node_);
    while (xmlNodePtr child = node->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

// ---- XmlDocument ----

struct XmlDocument::Impl {
    xmlDocPtr doc = nullptr;
    // The path and bytes LoadFromFile read (a save that would write them again is skipped).
    std::string loadedPath, loadedText;
    ~Impl() { Reset(); }
    void Reset(xmlDocPtr replacement = nullptr)
    {
        if (doc)
            xmlFreeDoc(doc);
        doc = replacement;
    }
};

XmlDocument::XmlDocument()
    : impl_(std::make_unique<Impl>())
{
    InitLibxml();
}

XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

void XmlDocument::LoadFromFile(const std::string& path)
{
    // Read here rather than through libxml2's loader, which stays refused for everything.
    std::string text;
    if (std::optional<std::string> queued = PendingWrite(path)) {
        text = std::move(*queued);
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw XmlError("cannot open " + path);
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad())
            throw XmlError("cannot read " + path);
        text = content.str();
    }
    try {
        LoadFromString(text);
    } catch (const XmlError& e) {
        throw XmlError(path + ": " + e.what());     // raised again with the file's name
    }
    impl_->loadedPath = path;
    impl_->loadedText = std::move(text);
}

void XmlDocument::LoadFromString(std::string_view xml)
{
    InitLibxml();
    if (xml.size() > static_cast<size_t>(INT_MAX))
        throw XmlError("XML document too large");
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw XmlError("out of memory");
    // No XML_PARSE_NOENT (entities are not substituted), no DTD loading, no network.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options);
    std::string message;
    if (!doc || !ctxt->wellFormed) {
        const xmlError* error = &ctxt->lastError;
        message = error->message ? error->message : "malformed XML";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        message += " (line " + std::to_string(error->line) + ")";
        if (doc)
            xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    if (!doc)
        throw XmlError(message);
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        throw XmlError("XML document without root element");
    }
    if (!impl_)
        impl_ = std::make_unique<Impl>();
    impl_->Reset(doc);
    impl_->loadedPath.clear();
    impl_->loadedText.clear();
}

void XmlDocument::New(std::string_view rootName)
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X(std::string(rootName)), nullptr);
    xmlDocSetRootElement(doc, root);
    if (!impl_)
        impl_ = std::make_unique<Impl>();
    impl_->Reset(doc);
    impl_->loadedPath.clear();
    impl_->loadedText.clear();
}

std::string XmlDocument::SaveToString() const
{
    if (!impl_ || !impl_->doc)
        throw XmlError("no XML document to save");
    InitLibxml();
    xmlChar* mem = nullptr;
    int size = 0;
    // Whatever the text declared when loaded ("EUC_CN", "gb_2312", none...): the converter
    // maps some of those names to plain GB2312 or elsewhere, which loses characters and can
    // even write an attribute that does not load again. Every file goes out as code page 936.
    // A name it cannot hold sends the file out as UTF-8 instead, which loads again whole.
    xmlDocPtr doc = impl_->doc;
    const char* encoding = NamesFitCodePage936(doc) ? kWrittenEncoding : "UTF-8";
    const xmlChar* declared = doc->encoding;
    doc->encoding = BAD_CAST encoding;
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, encoding, 1);
    doc->encoding = declared;
    if (!mem)
        throw XmlError(std::string("cannot write XML in ") + encoding);
    std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    return out;
}

void XmlDocument::SaveToFile(const std::string& path) const
{
    const std::string error = WriteFileNow(path, SaveToString());
    if (!error.empty())
        throw XmlError(error);
}

void XmlDocument::SaveToFileLater(const std::string& path) const
{
    std::string text = SaveToString();
    if (impl_ && path == impl_->loadedPath && text == impl_->loadedText)
        return;
    WriteFileLater(path, std::move(text));
}

XmlElement XmlDocument::Root() const
{
    return impl_ && impl_->doc ? XmlElement(xmlDocGetRootElement(impl_->doc)) : XmlElement();
}

std::string XmlDocument::Encoding() const
{
    return impl_ && impl_->doc && impl_->doc->encoding ? reinterpret_cast<const char*>(impl_->doc->encoding) : "";
}

} // namespace platform
