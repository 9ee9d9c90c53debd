/*
 * Declares the node classes and the helpers that hold their values. A node takes its value from a
 * ValueSource, a RegisterAccess or a FormulaVars, which Configure fills from the node's
 * description while recording the nodes it depends on. Nodes reach each other through the virtual
 * IntValue, FloatValue, WriteInt and WriteFloat, so a read or write follows the links until it
 * meets a constant, a formula or a register, whose bytes go through a PortNode. Register nodes
 * keep a byte cache that InvalidateCache drops. Configure has to run first, because the links are
 * null until then.
 */
#pragma once
// The node types. Shared pieces: ValueSource (Value / pValue / pIndex-selected values),
// RegisterAccess (address, length, port, byte cache) and FormulaNode (variables of formulas).
#include <map>
#include <optional>

#include "engine/Formula.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

class PortNode;

// Where a node's value lives: a constant, another node, or one of several chosen by an index.
class ValueSource {
public:
    // Reads the owner's properties once and records linked nodes in the owner's read and write
    // lists. isFloat selects the arithmetic in which constants are parsed; the other form is
    // derived from it.
    void Configure(NodeBase& owner, Linker& l, bool isFloat);
    bool Present() const { return present_; }
    // A pValue link wins over an indexed choice, and that wins over the plain constant. Float
    // follows the same order.
    int64_t Int(bool ignoreCache);
    double Float(bool ignoreCache);
    // Writes to whatever Int would read, then to every pValueCopy node. A constant is changed in
    // memory only, with its integer and float forms kept in step.
    void SetInt(int64_t v);
    void SetFloat(double v);
    std::string Str(bool ignoreCache);
    // The linked node has to be a StringNode, otherwise this throws a logical error; without a
    // link the text is stored here.
    void SetStr(const std::string& s);
    // The node currently behind the value (null for a constant).
    NodeBase* Target();
    // Whether a read would come from caches: a constant always does.
    bool CacheValid() {
        NodeBase* t = Target();
        return t ? t->IsValueCacheValidInternal() : true;
    }
    // Gives NA without a value or while the index is unreadable, RW for a constant, and otherwise
    // the access mode of the node behind the value.
    EAccessMode Access();

private:
    // One selectable value. A non-null node means a link and i and f are unused; with a null node,
    // i and f hold the same constant in both arithmetics.
    struct Indexed {
        int64_t index;
        NodeBase* node = nullptr;
        int64_t i = 0;
        double f = 0;
    };
    // Returns null only when there is no pIndex. An index that matches no entry gives default_, so
    // a caller with an index always gets an entry. The pointer leads into this object and must not
    // be kept across a change to indexed_.
    Indexed* Current(bool ignoreCache = false);
    NodeBase* owner_ = nullptr;
    // Set by a value, a link or an indexed or default choice. A pIndex or a pValueCopy alone does
    // not count as a value.
    bool present_ = false;
    NodeBase* pValue_ = nullptr;
    // The constant in both arithmetics; the setters update the two together so that Int and Float
    // agree.
    int64_t i_ = 0;
    double f_ = 0;
    std::string s_;
    NodeBase* pIndex_ = nullptr;
    std::vector<Indexed> indexed_;
    // Stays a constant 0 when the description gives no default, so an unmatched index then reads
    // 0.
    Indexed default_;
    // Nodes that receive each written value as well. They are not used for reading the value, but
    // are listed among the owner's reads too.
    std::vector<NodeBase*> copies_;
};

// Turns a register description into transfers on a port. The address and length may depend on
// other nodes, so they are worked out again for each transfer, and the cache counts only while
// both still match.
class RegisterAccess {
public:
    explicit RegisterAccess(NodeBase& owner) : owner_(owner) {}
    // Adds each node that the address, length and port come from to reads. Throws when the length
    // or the port is missing, so the other methods may rely on port_ being set.
    void Configure(Linker& l, std::vector<NodeBase*>& reads);
    // ignoreCache reaches the nodes the address and length come from too.
    int64_t Address(bool ignoreCache = false);
    // Throws for a length of zero or less or above the register limit, whether it is fixed or
    // comes from pLength.
    int64_t Length(bool ignoreCache = false);
    // Copies at most the register's length. With a larger len the rest of buf stays untouched, so
    // a caller must size its data by Length.
    void Read(uint8_t* buf, int64_t len, bool ignoreCache);
    // Takes exactly the register's length and throws before any transfer otherwise: a 4-byte
    // register refuses 2 bytes as well as 8.
    void Write(const uint8_t* buf, int64_t len);
    EAccessMode Access();
    // Byte order of the value as the codec has to see it: a port that swaps turns the declared
    // order around.
    bool LittleEndian() const;
    bool Signed() const { return signed_; }
    // Drops only the validity flag. The last accessed range stays, because Overlaps still needs it
    // after the cache is gone.
    void Invalidate() { valid_ = false; }
    bool CacheValid() const { return valid_; }
    // Tells whether a transfer on the same port touches the range this register last used. False
    // before the first read or write.
    bool Overlaps(const PortNode* port, int64_t address, int64_t length) const;
    NodeBase& Owner() const { return owner_; }
    // With WriteThrough a write also fills the cache. NoCache sends every read to the port, and
    // any other mode caches what is read but not what is written.
    ECachingMode caching = WriteThrough;

private:
    // A reference to the node that contains this object, so the two must share one lifetime and
    // address.
    NodeBase& owner_;
    PortNode* port_ = nullptr;
    // Sum of all fixed Address properties. The pAddress nodes and the index terms are added on
    // each call of Address.
    int64_t address_ = 0;
    std::vector<NodeBase*> pAddress_;
    // Without Offset or pOffset an index steps by the register's length.
    struct Index { NodeBase* node; std::optional<int64_t> offset; NodeBase* pOffset; };
    // Each entry adds index times step to the address. pOffset is used before a fixed offset, so
    // an entry with neither steps by the length: index 3 on a 4-byte register adds 12.
    std::vector<Index> indexes_;
    int64_t length_ = 0;
    // When set, it replaces length_ as the source of the length, and the value can be checked only
    // when it is read.
    NodeBase* pLength_ = nullptr;
    // A register described without an AccessMode is read-only.
    EAccessMode access_ = RO;
    // Declared byte order, before the port's swapping is applied. Use LittleEndian rather than
    // this field.
    bool little_ = true, signed_ = false;
    // Holds the whole register even after a shorter read; its size is compared with the current
    // length on every lookup.
    std::vector<uint8_t> cache_;
    int64_t cacheAddress_ = 0;
    // cache_ and cacheAddress_ mean something only while this is true.
    bool valid_ = false;
    // The bytes last read or written, cached or not: a write of another node there must
    // reach this register's readers too. Length 0: never accessed.
    int64_t lastAddress_ = 0, lastLength_ = 0;
};

// Shared by SwissKnife, IntSwissKnife, Converter and IntConverter.
class FormulaVars : public Formula::Variables {
public:
    // Collects pVariable, Constant and Expression entries and parses the expressions. Each entry
    // needs a Name. Linked nodes are added to reads.
    void Configure(NodeBase& owner, Linker& l, std::vector<NodeBase*>& reads);
    // Variables plus <Formula> of a SwissKnife; throws when the formula is missing.
    Formula ConfigureSwissKnife(NodeBase& owner, Linker& l);
    // Variables, <pValue>, <FormulaTo> (may be absent: read-only) and <FormulaFrom> of a
    // converter; returns the pValue node.
    NodeBase* ConfigureConverter(NodeBase& owner, Linker& l, Formula& to, Formula& from);
    // A SwissKnife is readable while all its inputs are.
    EAccessMode SwissKnifeAccess() { return AllReadable() ? RO : NA; }
    // A converter follows its target; without FormulaTo it cannot write.
    static EAccessMode ConverterAccess(NodeBase& target, const Formula& to) {
        return to.Empty() ? Combine(target.AccessMode(), RO) : target.AccessMode();
    }
    // Compiles text against the names known so far. The extra names are appended to vars_ and stay
    // there, since the compiled formula refers to them by position.
    Formula Parse(NodeBase& owner, const std::string& text, const std::vector<std::string>& extra = {});
    // Called back by a formula for the variable at this position, as is Float. A position outside
    // vars_ throws.
    int64_t Int(int index) override;
    double Float(int index) override;
    // Sets the value of the extra names (FROM / TO) for the next evaluation, in both
    // arithmetics: an integer formula may compute a function in floating point, a float
    // formula a bit operation in integers.
    void SetExtra(int64_t v) { extraInt_ = v, extraFloat_ = static_cast<double>(v); }
    // Call this right before evaluating: FROM and TO share the one stored pair, so a later call
    // replaces the value for both.
    void SetExtra(double v) { extraFloat_ = v, extraInt_ = DoubleToInt(v); }
    // Evaluates f; ignoreCache reaches every variable read.
    int64_t EvaluateInt(const Formula& f, bool ignoreCache);
    // The flag lasts for this evaluation only and is put back afterwards, even when the formula
    // throws.
    double EvaluateFloat(const Formula& f, bool ignoreCache);
    bool AllReadable();

private:
    // An entry has one of four sources: a linked node, a constant, a parsed expression or the
    // extra value. Readers test isExtra first, then node, then isConstant, and take what is left
    // as an expression.
    struct Var {
        std::string name;
        NodeBase* node = nullptr;
        double constant = 0;
        bool isConstant = false;
        // Source text, kept until the variables are collected and it can be compiled into parsed.
        std::string expression;
        // Shared, so the Var copies made while expressions are compiled refer to one Formula
        // instead of duplicating it.
        std::shared_ptr<Formula> parsed;
        bool isExtra = false;
    };
    // Compiled formulas hold positions in this list. Entries may be appended, but removing or
    // reordering them would make those formulas read other variables.
    std::vector<Var> vars_;
    NodeBase* owner_ = nullptr;
    int64_t extraInt_ = 0;
    double extraFloat_ = 0;
    // Carries the caller's choice to Int and Float, whose signatures have no room for it. Nested
    // expressions see the same flag.
    bool ignoreCache_ = false;
};


// IRegister over a node's RegisterAccess, shared by every node type that has one.
class RegisterFacet : public virtual IRegister {
public:
    // Needs a writable node and exactly Length bytes of the register. Verify has no effect on this
    // path.
    void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) override;
    // Needs a readable node. IgnoreCache also reaches the nodes that the address and length come
    // from.
    void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetLength() override;
    int64_t GetAddress() override;

protected:
    // The access object is a member of the derived node; only its address is taken here.
    RegisterFacet(NodeBase& node, RegisterAccess& reg) : node_(node), reg_(reg) {}

private:
    NodeBase& node_;
    // Bound before the register object is constructed, because the base comes before the member,
    // so the constructor must not call into it.
    RegisterAccess& reg_;
};

// ------------------------------------------------------------------ integers

class IntegerBase : public NodeBase, public IInteger {
public:
    using NodeBase::NodeBase;
    // IValue
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    // IInteger
    void SetValue(int64_t Value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    EIncMode GetIncMode() override { return fixedIncrement; }
    int64_t GetInc() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override { return unit_; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    void Configure(Linker& l) override;
    virtual int64_t MinI();
    virtual int64_t MaxI();
    virtual int64_t IncI();
    virtual ERepresentation Repr() { return representation_; }
    void CheckRange(int64_t v);

protected:
    NumRef min_, max_, inc_;
    std::string unit_;
    ERepresentation representation_ = _UndefinedRepresentation;
};

// An integer held by a ValueSource, so one class serves constants, linked nodes and indexed
// values.
class IntegerNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override { return src_.Int(ignoreCache); }
    void WriteInt(int64_t v) override { src_.SetInt(v); }
    // Access is not const because finding the target may read the index node; the cast lets a
    // const query do that.
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(src_).Access(); }
    int64_t MinI() override;
    int64_t MaxI() override;
    int64_t IncI() override;
    ERepresentation Repr() override;
    bool IsValueCacheValidInternal() const override;

private:
    ValueSource src_;
};

// IntReg, MaskedIntReg and the entries of a StructReg.
class IntRegNode : public IntegerBase, public RegisterFacet {
public:
    // Both register bases store references to reg_ before it exists. That is allowed as long as
    // neither uses it during construction.
    IntRegNode(NodeMapImpl& m, NodeDecl s, bool masked)
        : IntegerBase(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this), masked_(masked) {}
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    // Both layers have to be dropped: the node's own state and the register bytes. Otherwise the
    // next read would be answered from old bytes.
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }
    int64_t MinI() override;
    int64_t MaxI() override;
    int64_t IncI() override { return 1; }
    RegisterAccess& Reg() { return reg_; }

private:
    unsigned Bits();
    void Field(unsigned& lsb, unsigned& msb);
    RegisterAccess reg_;
    bool masked_;
    int64_t lsbDescribed_ = -1, msbDescribed_ = -1;
};

// An integer computed by a formula in integer arithmetic. It has no WriteInt of its own, since
// there is nothing behind the formula to write to.
class IntSwissKnifeNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override { return vars_.EvaluateInt(formula_, ignoreCache); }
    EAccessMode OwnAccessMode() const override;

private:
    FormulaVars vars_;
    Formula formula_;
};

// An integer seen through two formulas: one reads from the pValue node and the other writes to it.
// The target is in both the read and write lists.
class IntConverterNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v) override;
    EAccessMode OwnAccessMode() const override;
    int64_t MinI() override;
    int64_t MaxI() override;

private:
    std::optional<std::pair<int64_t, int64_t>> ConvertedRange();
    FormulaVars vars_;
    // to_ is compiled with the name FROM and from_ with the name TO. to_ may be empty, which
    // limits the node to reading; from_ is required.
    Formula to_, from_;
    NodeBase* pValue_ = nullptr;
};

// ------------------------------------------------------------------ floats

class FloatBase : public NodeBase, public IFloat {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(double Value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override;
    EIncMode GetIncMode() override;
    double GetInc() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EDisplayNotation GetDisplayNotation() const override { return notation_; }
    int64_t GetDisplayPrecision() const override { return precision_; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    void Configure(Linker& l) override;
    // Tells an integer formula to fetch this node as a double and convert it, instead of calling
    // IntValue.
    bool IsFloatValued() const override { return true; }
    int64_t IntValue(bool ignoreCache) override;
    // Integers beyond 2 to the power of 53 may round on the way: 9007199254740993 is passed on as
    // 9007199254740992.
    void WriteInt(int64_t v) override { WriteFloat(static_cast<double>(v)); }
    virtual double MinF();
    virtual double MaxF();
    virtual std::optional<double> IncF();
    virtual std::string UnitF() const { return unit_; }
    void CheckRange(double v);

protected:
    NumRef min_, max_, inc_;
    std::string unit_;
    ERepresentation representation_ = _UndefinedRepresentation;
    EDisplayNotation notation_ = fnAutomatic;
    int64_t precision_ = 6;
};

// The float counterpart of IntegerNode: constants are parsed as doubles and links are followed
// with FloatValue and WriteFloat.
class FloatNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override { return src_.Float(ignoreCache); }
    void WriteFloat(double v) override { src_.SetFloat(v); }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(src_).Access(); }
    double MinF() override;
    double MaxF() override;
    std::optional<double> IncF() override;
    std::string UnitF() const override;
    bool IsValueCacheValidInternal() const override;

private:
    ValueSource src_;
};

class FloatRegNode : public FloatBase, public RegisterFacet {
public:
    // As in the other register nodes, the facet receives a reference to a member that is
    // constructed after it.
    FloatRegNode(NodeMapImpl& m, NodeDecl s) : FloatBase(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this) {}
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    // Reports the byte cache alone; whether the address nodes have moved since is found out only
    // by the next read.
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }

private:
    RegisterAccess reg_;
};

// A float computed by a formula in floating point. It is readable only while every linked variable
// is.
class SwissKnifeNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override { return vars_.EvaluateFloat(formula_, ignoreCache); }
    EAccessMode OwnAccessMode() const override;

private:
    FormulaVars vars_;
    Formula formula_;
};

// The float form of the converter: one formula for reading from and one for writing to the pValue
// node, each fed through the extra value of FormulaVars.
class ConverterNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v) override;
    EAccessMode OwnAccessMode() const override;
    double MinF() override;
    double MaxF() override;

private:
    std::optional<std::pair<double, double>> ConvertedRange();
    FormulaVars vars_;
    Formula to_, from_;
    NodeBase* pValue_ = nullptr;
    ESlope slope_ = Automatic;
};

// ------------------------------------------------------------------ others

class BooleanNode : public NodeBase, public IBoolean {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(bool Value, bool Verify = true) override;
    bool GetValue(bool Verify = false, bool IgnoreCache = false) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    void Configure(Linker& l) override;
    // Hides the raw on and off values from other nodes, which see 1 or 0 whatever the source
    // holds.
    int64_t IntValue(bool ignoreCache) override { return BoolValue(ignoreCache) ? 1 : 0; }
    // Any nonzero number means true. With on_ 5 and off_ 2, writing 3 stores 5 and writing 0
    // stores 2.
    void WriteInt(int64_t v) override { src_.SetInt(v ? on_ : off_); }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(src_).Access(); }

private:
    bool BoolValue(bool ignoreCache);
    ValueSource src_;
    int64_t on_ = 1, off_ = 0;
};

// A node that is executed rather than set. It reads its source through IntValue but overrides no
// WriteInt.
class CommandNode : public NodeBase, public ICommand {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    // A command reports no valid cache, so a client polling it is told that a new read is needed.
    bool IsValueCacheValid() const override { return false; }
    void Execute(bool Verify = true) override;
    bool IsDone(bool Verify = true) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override { return src_.Int(ignoreCache); }
    EAccessMode OwnAccessMode() const override;

private:
    ValueSource src_;
    NumRef command_;
};

class EnumEntryNode;

// An integer value from a ValueSource together with the entries that name its possible values.
// Other nodes see only the integer.
class EnumerationNode : public NodeBase, public IEnumeration {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void GetSymbolics(gcstring_vector& Symbolics) override;
    void GetEntries(NodeList_t& Entries) override;
    void SetIntValue(int64_t Value, bool Verify = true) override;
    int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override;
    IEnumEntry* GetEntryByName(const gcstring& Symbolic) override;
    IEnumEntry* GetEntry(int64_t IntValue) override;
    IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override { return src_.Int(ignoreCache); }
    void WriteInt(int64_t v) override { src_.SetInt(v); }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(src_).Access(); }
    std::vector<EnumEntryNode*> entries_;

private:
    EnumEntryNode* FindValue(int64_t v);
    void SetEntry(EnumEntryNode* e, bool verify);
    ValueSource src_;
};

// One named value of an enumeration. Value and name are members rather than register contents,
// hence the RO mode and the cache that counts as valid.
class EnumEntryNode : public NodeBase, public IEnumEntry {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override { return true; }
    int64_t GetValue() override { return value_; }
    gcstring GetSymbolic() const override { return symbolic_; }
    // Falls back to the integer value when no numeric value was given: an entry with value_ 3 then
    // returns 3.0.
    double GetNumericValue() override { return numeric_ ? *numeric_ : static_cast<double>(value_); }
    bool IsSelfClearing() override { return selfClearing_; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    void Configure(Linker& l) override;
    int64_t IntValue(bool) override { return value_; }
    EAccessMode OwnAccessMode() const override { return RO; }
    const std::string& Symbolic() const { return symbolic_; }

private:
    int64_t value_ = 0;
    std::optional<double> numeric_;
    std::string symbolic_;
    bool selfClearing_ = false;
};

// Text from a ValueSource. Register strings derive from it and replace StrValue, WriteStr and
// MaxLen, which are virtual for that purpose.
class StringNode : public NodeBase, public IString {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override;
    // Also called on this node by a ValueSource that links to it, so overrides serve indirect
    // readers too.
    virtual std::string StrValue(bool ignoreCache);
    virtual void WriteStr(const std::string& s);
    virtual int64_t MaxLen();

private:
    ValueSource src_;
};

// Inherits the string interface but takes access mode, cache state and text from its register
// instead of the inherited source.
class StringRegNode : public StringNode, public RegisterFacet {
public:
    StringRegNode(NodeMapImpl& m, NodeDecl s) : StringNode(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this) {}
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }
    std::string StrValue(bool ignoreCache) override;
    void WriteStr(const std::string& s) override;
    int64_t MaxLen() override;

private:
    RegisterAccess reg_;
};

// Offers raw bytes only: it has neither integer nor float access of its own, and RegisterFacet
// does the transfers.
class RegisterNode : public NodeBase, public RegisterFacet {
public:
    RegisterNode(NodeMapImpl& m, NodeDecl s) : NodeBase(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this) {}
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }

private:
    RegisterAccess reg_;
};

// The end of every register transfer. It passes reads and writes to the bound IPort and has its
// own access mode, which RegisterAccess combines with that of the register.
class PortNode : public NodeBase, public IPort {
public:
    using NodeBase::NodeBase;
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override;
    // Stores the pointer without taking ownership, so the port has to outlive its use here.
    // Binding null returns the node to the unbound state.
    void Bind(IPort* p) { port_ = p; }
    bool SwapEndianess() const { return swap_; }
    // Internal transfers (lock held); throw when no port is bound.
    void ReadRaw(void* buf, int64_t address, int64_t length);
    // RegisterAccess::Write calls this after dropping its cache, so an exception from here leaves
    // no cached bytes behind.
    void WriteRaw(const void* buf, int64_t address, int64_t length);

private:
    IPort* port_ = nullptr;
    bool swap_ = false;
};

// A group of features. It has no value, so its own mode is a fixed RO.
class CategoryNode : public NodeBase, public ICategory {
public:
    using NodeBase::NodeBase;
    void GetFeatures(FeatureList_t& Features) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override { return RO; }
    std::vector<NodeBase*> features_;
};

// <Node> and anything else without a value interface.
class PlainNode : public NodeBase {
public:
    using NodeBase::NodeBase;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
};

} // namespace GenApi::Engine
