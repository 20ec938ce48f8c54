// Checks the built VST3 bundle as a host meets it: the folder layout, the
// moduleinfo.json hosts scan instead of loading the binary, and the identities
// the binary's own factory and controller report, which sessions store.

#include "HostContract.h"

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

using namespace Steinberg;
using namespace q6vtest;

namespace
{
// The bundle folder given on the command line, set in main before RUN_ALL_TESTS, so every path
// below is resolved against it.
juce::File bundle;

#if defined(__x86_64__)
constexpr const char* architectureFolder = "x86_64-linux";
#elif defined(__aarch64__)
constexpr const char* architectureFolder = "aarch64-linux";
#else
#error "unknown VST3 architecture folder for this machine"
#endif

// Builds the path of the shared object inside the bundle: Contents, then the folder for the
// machine this test was compiled on, then the binary itself.
juce::File binary()
{
    return bundle.getChildFile ("Contents").getChildFile (architectureFolder).getChildFile ("Q6V.so");
}

// Renders a 16-byte class id as 32 upper-case hex digits with no separators (a group size of 0),
// the form the expected class id constants are compared in.
std::string hex (const TUID id)
{
    return juce::String::toHexString (id, (int) sizeof (TUID), 0).toUpperCase().toStdString();
}

// Copies UTF-16 units until the first zero or the 128-unit limit, casting each unit to char, which
// reproduces ASCII titles exactly.
std::string ascii (const Vst::String128 text)
{
    std::string result;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result += (char) text[i];
    return result;
}

// The plug-in's binary, loaded and entered the way Linux hosts do.
class Module
{
public:
    Module()
    {
        // RTLD_NOW resolves every symbol at load, so a binary with unresolved references fails
        // here rather than mid-test; RTLD_LOCAL keeps its symbols out of the global namespace.
        handle = dlopen (binary().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*) ();
        auto* entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        auto* getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        // GetPluginFactory is called only after ModuleEntry has accepted the handle; if any step
        // fails, factory stays null and the test reports dlerror().
        if (entry != nullptr && getFactory != nullptr && entry (handle))
            factory = getFactory();
    }

    ~Module()
    {
        // ModuleExit is called only when a factory was obtained, which implies ModuleEntry
        // succeeded, so entry and exit stay paired; the factory is released before the module is
        // told to exit.
        if (factory != nullptr)
        {
            factory->release();
            if (auto* exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
        }
        if (handle != nullptr)
            dlclose (handle);
    }

    // Requires a non-null factory; returns null if the factory refuses the class or interface id,
    // otherwise an object the caller must terminate and release.
    template <typename Interface>
    Interface* create (const TUID classId, const TUID interfaceId)
    {
        void* object = nullptr;
        if (factory->createInstance (reinterpret_cast<FIDString> (classId),
                                     reinterpret_cast<FIDString> (interfaceId), &object)
            != kResultOk)
            return nullptr;
        return static_cast<Interface*> (object);
    }

    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
};

// Returns the interface with its own reference, which the caller must release, as factory2 and
// both connection points are below; null when the object does not implement it.
template <typename Interface>
Interface* query (FUnknown* object, const TUID interfaceId)
{
    void* result = nullptr;
    return object->queryInterface (interfaceId, &result) == kResultOk ? static_cast<Interface*> (result)
                                                                      : nullptr;
}

std::string text (const juce::var& value) { return value.toString().toStdString(); }

// Returns the first class whose Category matches; the pointer points into moduleInfo's array, so
// it is valid only while moduleInfo lives.
const juce::var* findClass (const juce::var& moduleInfo, const char* category)
{
    if (const auto* classes = moduleInfo["Classes"].getArray())
        for (const auto& entry : *classes)
            if (text (entry["Category"]) == category)
                return &entry;
    return nullptr;
}
} // namespace

TEST (Vst3Bundle, HasTheStandardLayoutAndDescribesItselfInModuleInfo)
{
    EXPECT_TRUE (binary().existsAsFile());
    const auto moduleInfoFile = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    // ASSERT stops the test here, since nothing below can be checked without a parsed file.
    ASSERT_TRUE (moduleInfoFile.existsAsFile());
    juce::var info;
    ASSERT_TRUE (juce::JSON::parse (moduleInfoFile.loadFileAsString(), info).wasOk());

    EXPECT_EQ (text (info["Name"]), "Q6V");
    EXPECT_EQ (text (info["Version"]), Q6V_VERSION);
    EXPECT_EQ (text (info["Factory Info"]["Vendor"]), "Ostrel");
    EXPECT_EQ (text (info["Factory Info"]["URL"]), "https://ostrel.audio");
    EXPECT_EQ (text (info["Factory Info"]["E-Mail"]), "mailto:support@ostrel.audio");

    const auto* component = findClass (info, kVstAudioEffectClass);
    ASSERT_NE (component, nullptr);
    EXPECT_EQ (text ((*component)["CID"]), vst3ComponentClassId);
    EXPECT_EQ (text ((*component)["Name"]), "Q6V");
    EXPECT_EQ (text ((*component)["Version"]), Q6V_VERSION);
    juce::StringArray subCategories;
    if (const auto* list = (*component)["Sub Categories"].getArray())
        for (const auto& category : *list)
            subCategories.add (category.toString());
    // Joining with "|" yields the same form the factory reports in PClassInfo2::subCategories, so
    // both sources are checked against one string.
    EXPECT_EQ (subCategories.joinIntoString ("|"), "Fx|Dynamics");

    const auto* controller = findClass (info, kVstComponentControllerClass);
    ASSERT_NE (controller, nullptr);
    EXPECT_EQ (text ((*controller)["CID"]), vst3ControllerClassId);
}

TEST (Vst3Bundle, BinaryReportsThePinnedClassAndParameterIds)
{
    Module module;
    ASSERT_NE (module.factory, nullptr) << dlerror();

    PFactoryInfo factoryInfo{};
    ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Ostrel");

    auto* factory2 = query<IPluginFactory2> (module.factory, IPluginFactory2_iid);
    ASSERT_NE (factory2, nullptr);
    TUID componentId{}, controllerId{};
    // Scans every class; if none has the audio effect category, componentId stays all zeros and
    // the comparison after the loop fails.
    for (int32 i = 0; i < factory2->countClasses(); ++i)
    {
        PClassInfo2 info{};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        if (std::string (info.category) == kVstAudioEffectClass)
        {
            std::copy_n (info.cid, sizeof (TUID), componentId);
            EXPECT_STREQ (info.name, "Q6V");
            EXPECT_STREQ (info.subCategories, "Fx|Dynamics");
            EXPECT_STREQ (info.version, Q6V_VERSION);
        }
    }
    factory2->release();
    ASSERT_EQ (hex (componentId), vst3ComponentClassId);

    auto* component = module.create<Vst::IComponent> (componentId, Vst::IComponent_iid);
    ASSERT_NE (component, nullptr);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    // The controller class id is taken from the component itself rather than from the factory
    // list, as a host does when pairing the two.
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (hex (controllerId), vst3ControllerClassId);

    auto* controller = module.create<Vst::IEditController> (controllerId, Vst::IEditController_iid);
    ASSERT_NE (controller, nullptr);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);
    auto* componentPoint = query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    auto* controllerPoint = query<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);
    ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
    // Each side is connected to the other so component and controller can exchange messages before
    // parameters are queried.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    // The ten parameters in order, then the program list the framework adds.
    ASSERT_EQ (controller->getParameterCount(), (int32) std::size (expectedParameters) + 1);
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        // The last index, one past the expected list, is the program list parameter; SCOPED_TRACE
        // labels any failure with the parameter's id or "program".
        const bool isProgram = i == (int32) std::size (expectedParameters);
        SCOPED_TRACE (isProgram ? "program" : expectedParameters[i].id);
        EXPECT_EQ (info.id, isProgram ? vst3ProgramParameterId : expectedParameters[i].vst3Id);
        EXPECT_EQ (ascii (info.title), isProgram ? "Program" : expectedParameters[i].name);
    }
    Vst::ParameterInfo bypass{};
    // Index size minus one is the last of the expected parameters, which must carry the bypass
    // flag.
    ASSERT_EQ (controller->getParameterInfo ((int32) std::size (expectedParameters) - 1, bypass), kResultOk);
    EXPECT_NE (bypass.flags & Vst::ParameterInfo::kIsBypass, 0);

    // Teardown mirrors setup: disconnect both directions, drop the queried references, then
    // terminate each object before its final release.
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
}

int main (int argc, char** argv)
{
    // InitGoogleTest removes its own flags from argv first, so the count check sees only the
    // bundle path; a wrong count exits with 2.
    testing::InitGoogleTest (&argc, argv);
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <path of the built Q6V.vst3 bundle>\n";
        return 2;
    }
    bundle = juce::File (argv[1]);
    return RUN_ALL_TESTS();
}
