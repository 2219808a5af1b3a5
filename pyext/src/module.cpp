// Module initialisation: registers the Pipeline class and the module functions.
#define OSTERBROOK_IMPORT_ARRAY
#include "python_api.hpp"

#include "call_front.hpp"
#include "errors.hpp"
#include "image_functions.hpp"
#include "model.hpp"
#include "pipeline_object.hpp"

namespace {

// Returns a new list of the transform type names, in the order of augment::kTransformNames.
PyObject* registered_transform_names(PyObject*, PyObject*) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(augment::kTransformNames.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < augment::kTransformNames.size(); ++i) {
        const auto name = augment::kTransformNames[i];
        PyObject* item = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
        if (item == nullptr) {
            // Releasing the list also releases the items already stored in it.
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SetItem takes over the reference to `item`, so no release follows.
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// METH_O passes the single argument directly; the extra reference is the new reference the caller
// receives.
PyObject* boundary(PyObject*, PyObject* value) {
    Py_INCREF(value);
    return value;
}

// The keyword-taking functions have three parameters; the cast through void (*)() gives them the
// PyCFunction type, and METH_KEYWORDS makes Python call them with args and kwargs.
PyMethodDef module_methods[] = {
    {"registered_transform_names", registered_transform_names, METH_NOARGS,
     "registered_transform_names()\n--\n\nThe names of the transform types, in registration order."},
    {"boundary", boundary, METH_O, "boundary(value)\n--\n\nReturns its argument unchanged."},
    {"read_image", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(osterbrook::read_image)),
     METH_VARARGS | METH_KEYWORDS,
     "read_image(path, mode=\"rgb\", max_pixels=..., max_encoded_bytes=None)\n--\n\nReads and decodes a JPEG or PNG file."},
    {"decode_image", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(osterbrook::decode_image)),
     METH_VARARGS | METH_KEYWORDS,
     "decode_image(data, mode=\"rgb\", max_pixels=..., max_encoded_bytes=None)\n--\n\nDecodes JPEG or PNG bytes."},
    {"encode_image", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(osterbrook::encode_image)),
     METH_VARARGS | METH_KEYWORDS,
     "encode_image(image, format, quality=None, compression=None)\n--\n\nEncodes an image as JPEG or PNG bytes."},
    {"write_image", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(osterbrook::write_image)),
     METH_VARARGS | METH_KEYWORDS,
     "write_image(path, image, format, quality=None, compression=None)\n--\n\nEncodes an image and writes it to a file (created or truncated)."},
    {nullptr, nullptr, 0, nullptr},
};

// Functions are added after the Pipeline class so that the module lists the
// class first.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_osterbrook", "Native image-augmentation engine.", -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__osterbrook() {
    // NumPy's C API has to be imported before any array function used by the module can be called.
    if (_import_array() < 0) return nullptr;
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    // The checks short-circuit, so registration stops at the first failure.
    if (!osterbrook::register_pipeline_type(module) || PyModule_AddFunctions(module, module_methods) < 0 ||
        !osterbrook::register_call_front_type(module) ||
        !osterbrook::register_internal_fault(module)) {
        // Releasing the half-built module drops everything already added to it.
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
