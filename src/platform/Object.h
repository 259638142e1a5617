// Root class of the program's classes, with run-time class names.
#pragma once

class CArchive;

// Run-time class information: the class's name and its base class. Nothing in the program asks
// for it; it stays because the archive, catalog and entry classes are defined by these names,
// these bases and this order of virtual slots.
struct CRuntimeClass {
    const char* ClassName;
    const CRuntimeClass* BaseClass;
};

class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    // Does nothing here; classes that store themselves override it.
    virtual void Serialize(CArchive& ar);

    static const CRuntimeClass classCObject;
};

// Gives a class its run-time class information under its own name.
// Such classes cannot be created from a stream by name: no factory exists.
#define VDAT_DECLARE_CLASS(name)                                                                                       \
public:                                                                                                                \
    static const CRuntimeClass class##name;                                                                            \
    const CRuntimeClass* GetRuntimeClass() const override;

#define VDAT_IMPLEMENT_CLASS(name, base)                                                                               \
    const CRuntimeClass name::class##name = {#name, &base::class##base};                                               \
    const CRuntimeClass* name::GetRuntimeClass() const { return &name::class##name; }
