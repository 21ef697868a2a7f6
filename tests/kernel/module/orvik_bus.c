// SPDX-License-Identifier: GPL-2.0
/*
 * A PCI root bus of its own with a few Orvik functions, for the real-kernel test.
 *
 * The kernel enumerates the functions through our pci_ops, assigns their BAR 0 from the bus's
 * memory window and gives them the sysfs files the tool uses. The window lies in a guest RAM
 * range kept from the kernel (memmap=) that the host also maps. Behind BAR 0 + 0x1000 a host
 * process serves the controller's registers: before every register access the tool reads the
 * capabilities pointer (or, once it keeps the capability's place, the power-management
 * control/status byte alone), and that read asks the host, through a request word at the end of
 * the shared range, to take in what the tool wrote and to lay out what it will read next.
 */

#include <linux/delay.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/pci.h>
#include <linux/spinlock.h>

#define ORVIK_VENDOR 0xE1A5
#define ORVIK_BUS 0x40
#define ORVIK_PM_CAP 0x40
#define ORVIK_PMCSR (ORVIK_PM_CAP + PCI_PM_CTRL)
#define ORVIK_BAR_SIZE 0x4000u
#define ORVIK_IO_BAR_SIZE 0x100u
#define ORVIK_WINDOW_SIZE 0x80000u
#define ORVIK_HOST_MAGIC 0x4F525648u /* "HVRO" as bytes */
#define ORVIK_HOST_TIMEOUT_NS (10ull * NSEC_PER_SEC)

enum orvik_request { ORVIK_REQ_SYNC = 1, ORVIK_REQ_SNAPSHOT = 2 };

/* The last page of the shared range: the request word and its answer. */
struct orvik_host_page {
	u32 magic;    /* written by the host while it serves */
	u32 request;  /* raised by the guest for each request */
	u32 answer;   /* set to request by the host once done */
	u32 kind;     /* enum orvik_request */
	u32 location; /* bus << 8 | devfn, or the snapshot number */
	u32 window;   /* physical address of the register window (BAR 0 + 0x1000) */
};

struct orvik_fn_desc {
	u8 devfn;
	u16 device;
	u16 subvendor;
	u16 subdevice;
	u8 revision;
	bool io_bar;
	u8 version[8];
};

static const struct orvik_fn_desc orvik_descs[] = {
	{ PCI_DEVFN(0, 0), 0xC512, 0xD3C0, 0xB7E4, 0x01, false,
	  { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00 } },
	{ PCI_DEVFN(0, 1), 0xC520, 0x0000, 0x0000, 0x02, false,
	  { 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x00, 0x00 } },
	{ PCI_DEVFN(0, 2), 0xC511, 0x0000, 0x0000, 0x01, true,
	  { 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x00, 0x00 } },
};

struct orvik_fn {
	const struct orvik_fn_desc *desc;
	u8 cfg[256];
	u8 writable[256];
	bool at_pm_cap; /* the last read reached the capability's ID: a walk, already synced */
};

static struct orvik_fn orvik_fns[ARRAY_SIZE(orvik_descs)];

static unsigned long shm_base;
module_param(shm_base, ulong, 0444);
MODULE_PARM_DESC(shm_base, "physical base of the range kept with memmap= (its last page talks to the host)");
static unsigned long shm_size = 0x100000;
module_param(shm_size, ulong, 0444);
MODULE_PARM_DESC(shm_size, "length of that range");

static struct orvik_host_page *host_page;
static bool host_gone;
static DEFINE_RAW_SPINLOCK(host_lock);

static struct pci_bus *orvik_root;
static struct pci_sysdata orvik_sysdata = { .domain = 0, .node = NUMA_NO_NODE };
static struct resource orvik_busn = {
	.name = "orvik bus numbers",
	.start = ORVIK_BUS,
	.end = ORVIK_BUS,
	.flags = IORESOURCE_BUS,
};
static struct resource orvik_mem = { .name = "orvik window", .flags = IORESOURCE_MEM };

static void put16(u8 *cfg, int at, u16 v)
{
	cfg[at] = v & 0xff;
	cfg[at + 1] = v >> 8;
}

static void orvik_fn_init(struct orvik_fn *fn, const struct orvik_fn_desc *d)
{
	u32 bar_mask;
	int i;

	memset(fn->cfg, 0, sizeof(fn->cfg));
	memset(fn->writable, 0, sizeof(fn->writable));
	fn->desc = d;
	fn->at_pm_cap = false;
	put16(fn->cfg, PCI_VENDOR_ID, ORVIK_VENDOR);
	put16(fn->cfg, PCI_DEVICE_ID, d->device);
	put16(fn->cfg, PCI_STATUS, PCI_STATUS_CAP_LIST);
	fn->cfg[PCI_REVISION_ID] = d->revision;
	fn->cfg[PCI_CLASS_PROG] = 0x01; /* SATA, AHCI */
	fn->cfg[PCI_CLASS_DEVICE] = 0x06;
	fn->cfg[PCI_CLASS_DEVICE + 1] = 0x01;
	fn->cfg[PCI_HEADER_TYPE] = PCI_FUNC(d->devfn) == 0 ? 0x80 : 0x00;
	put16(fn->cfg, PCI_SUBSYSTEM_VENDOR_ID, d->subvendor);
	put16(fn->cfg, PCI_SUBSYSTEM_ID, d->subdevice);
	fn->cfg[PCI_CAPABILITY_LIST] = ORVIK_PM_CAP;
	memcpy(&fn->cfg[0xF0], d->version, sizeof(d->version));

	fn->writable[PCI_COMMAND] = PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER;
	fn->writable[PCI_COMMAND + 1] = PCI_COMMAND_INTX_DISABLE >> 8;
	fn->writable[PCI_INTERRUPT_LINE] = 0xff;

	/* BAR 0 answers a sizing write with its size, as hardware does. */
	if (d->io_bar) {
		fn->cfg[PCI_BASE_ADDRESS_0] = PCI_BASE_ADDRESS_SPACE_IO;
		bar_mask = ~(ORVIK_IO_BAR_SIZE - 1) & 0xffff;
	} else {
		bar_mask = ~(ORVIK_BAR_SIZE - 1);
	}
	for (i = 0; i < 4; i++)
		fn->writable[PCI_BASE_ADDRESS_0 + i] = (bar_mask >> (8 * i)) & 0xff;
	fn->writable[PCI_BASE_ADDRESS_0] &= 0xf0;

	/* Power management: the state bits and PME enable keep what is written. */
	fn->cfg[ORVIK_PM_CAP] = PCI_CAP_ID_PM;
	fn->cfg[ORVIK_PM_CAP + 1] = 0;
	put16(fn->cfg, ORVIK_PM_CAP + PCI_PM_PMC, 0x0003);
	fn->cfg[ORVIK_PM_CAP + PCI_PM_CTRL] = PCI_PM_CTRL_NO_SOFT_RESET;
	fn->writable[ORVIK_PM_CAP + PCI_PM_CTRL] = PCI_PM_CTRL_STATE_MASK;
	fn->writable[ORVIK_PM_CAP + PCI_PM_CTRL + 1] = PCI_PM_CTRL_PME_ENABLE >> 8;
}

static struct orvik_fn *orvik_find(struct pci_bus *bus, unsigned int devfn)
{
	size_t i;

	if (bus->number != ORVIK_BUS)
		return NULL;
	for (i = 0; i < ARRAY_SIZE(orvik_fns); i++)
		if (orvik_fns[i].desc->devfn == devfn)
			return &orvik_fns[i];
	return NULL;
}

static u32 orvik_bar0(const struct orvik_fn *fn)
{
	return fn->cfg[0x10] | fn->cfg[0x11] << 8 | fn->cfg[0x12] << 16 | (u32)fn->cfg[0x13] << 24;
}

/* One request to the host, waited for; the host gone, nothing more is asked. */
static void orvik_ask_host(u32 kind, u32 location, u32 window)
{
	unsigned long flags;
	u64 start;
	u32 ticket;

	if (!host_page)
		return;
	raw_spin_lock_irqsave(&host_lock, flags);
	if (host_gone || READ_ONCE(host_page->magic) != ORVIK_HOST_MAGIC)
		goto out;
	WRITE_ONCE(host_page->kind, kind);
	WRITE_ONCE(host_page->location, location);
	WRITE_ONCE(host_page->window, window);
	ticket = READ_ONCE(host_page->request) + 1;
	smp_mb();
	WRITE_ONCE(host_page->request, ticket);
	start = ktime_get_mono_fast_ns();
	while (READ_ONCE(host_page->answer) != ticket) {
		if (ktime_get_mono_fast_ns() - start > ORVIK_HOST_TIMEOUT_NS) {
			host_gone = true;
			pr_err("orvik_bus: the host did not answer request %u; asking no more\n",
			       ticket);
			break;
		}
		cpu_relax();
	}
	smp_mb();
out:
	raw_spin_unlock_irqrestore(&host_lock, flags);
}

static bool orvik_served(const struct orvik_fn *fn, u32 *window)
{
	u32 bar = orvik_bar0(fn);

	if (fn->desc->io_bar || bar == 0 || bar < orvik_mem.start ||
	    bar + ORVIK_BAR_SIZE - 1 > orvik_mem.end)
		return false;
	*window = bar + 0x1000;
	return true;
}

static int orvik_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	struct orvik_fn *fn = orvik_find(bus, devfn);
	u32 window;
	u32 v = 0;
	int i;

	if (!fn || where < 0 || where + size > 256) {
		*val = size == 4 ? ~0u : (1u << (8 * size)) - 1;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	/*
	 * Every power-state check the tool makes starts with the capabilities pointer, or, when
	 * it keeps the capability's place, is the control/status byte alone; the byte read at the
	 * end of a walk has been synced by its start.
	 */
	if (((where <= PCI_CAPABILITY_LIST && PCI_CAPABILITY_LIST < where + size) ||
	     (where <= ORVIK_PMCSR && ORVIK_PMCSR < where + size && !fn->at_pm_cap)) &&
	    orvik_served(fn, &window))
		orvik_ask_host(ORVIK_REQ_SYNC, bus->number << 8 | devfn, window);
	fn->at_pm_cap = where <= ORVIK_PM_CAP && ORVIK_PM_CAP < where + size &&
			!(where <= ORVIK_PMCSR && ORVIK_PMCSR < where + size);
	for (i = 0; i < size; i++)
		v |= (u32)fn->cfg[where + i] << (8 * i);
	*val = v;
	return PCIBIOS_SUCCESSFUL;
}

static int orvik_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	struct orvik_fn *fn = orvik_find(bus, devfn);
	int i;

	if (!fn || where < 0 || where + size > 256)
		return PCIBIOS_DEVICE_NOT_FOUND;
	for (i = 0; i < size; i++) {
		u8 mask = fn->writable[where + i];
		u8 byte = (val >> (8 * i)) & 0xff;

		fn->cfg[where + i] = (fn->cfg[where + i] & ~mask) | (byte & mask);
	}
	return PCIBIOS_SUCCESSFUL;
}

static struct pci_ops orvik_ops = {
	.read = orvik_read,
	.write = orvik_write,
};

/* echo N > /sys/module/orvik_bus/parameters/snapshot: the host saves every flash as step N. */
static int orvik_snapshot_set(const char *text, const struct kernel_param *kp)
{
	u32 step;
	int rc = kstrtou32(text, 0, &step);

	if (rc)
		return rc;
	if (!host_page || host_gone)
		return -ENODEV;
	orvik_ask_host(ORVIK_REQ_SNAPSHOT, step, 0);
	return host_gone ? -ETIMEDOUT : 0;
}

static const struct kernel_param_ops orvik_snapshot_ops = { .set = orvik_snapshot_set };
module_param_cb(snapshot, &orvik_snapshot_ops, NULL, 0200);
MODULE_PARM_DESC(snapshot, "ask the host to save the flash contents as step N");

/* A driver for the functions, so that they have one to unbind and bind again. */
static int orvik_stub_probe(struct pci_dev *pdev, const struct pci_device_id *id)
{
	dev_info(&pdev->dev, "orvik stub bound\n");
	return 0;
}

static void orvik_stub_remove(struct pci_dev *pdev)
{
	dev_info(&pdev->dev, "orvik stub unbound\n");
}

static const struct pci_device_id orvik_stub_ids[] = {
	{ PCI_DEVICE(ORVIK_VENDOR, PCI_ANY_ID) },
	{}
};
MODULE_DEVICE_TABLE(pci, orvik_stub_ids);

static struct pci_driver orvik_stub_driver = {
	.name = "orvik_stub",
	.id_table = orvik_stub_ids,
	.probe = orvik_stub_probe,
	.remove = orvik_stub_remove,
};

static int __init orvik_bus_init(void)
{
	LIST_HEAD(resources);
	size_t i;
	int rc;

	if (!shm_base || shm_size < ORVIK_WINDOW_SIZE + PAGE_SIZE || !PAGE_ALIGNED(shm_base) ||
	    !PAGE_ALIGNED(shm_size) || shm_base + shm_size > 0x100000000ull) {
		pr_err("orvik_bus: shm_base/shm_size must name a page-aligned range below 4 GB of at least %u bytes\n",
		       ORVIK_WINDOW_SIZE + (u32)PAGE_SIZE);
		return -EINVAL;
	}
	for (i = 0; i < ARRAY_SIZE(orvik_fns); i++)
		orvik_fn_init(&orvik_fns[i], &orvik_descs[i]);

	host_page = memremap(shm_base + shm_size - PAGE_SIZE, PAGE_SIZE, MEMREMAP_WB);
	if (!host_page) {
		pr_err("orvik_bus: cannot map the host page\n");
		return -ENOMEM;
	}
	if (READ_ONCE(host_page->magic) != ORVIK_HOST_MAGIC)
		pr_warn("orvik_bus: no host serves the register windows\n");

	orvik_mem.start = shm_base;
	orvik_mem.end = shm_base + ORVIK_WINDOW_SIZE - 1;
	rc = insert_resource(&iomem_resource, &orvik_mem);
	if (rc) {
		pr_err("orvik_bus: window %pR is taken: %d\n", &orvik_mem, rc);
		goto unmap;
	}

	rc = pci_register_driver(&orvik_stub_driver);
	if (rc)
		goto release;

	pci_add_resource(&resources, &orvik_busn);
	pci_add_resource(&resources, &orvik_mem);
	orvik_root = pci_create_root_bus(NULL, ORVIK_BUS, &orvik_ops, &orvik_sysdata, &resources);
	if (!orvik_root) {
		pci_free_resource_list(&resources);
		rc = -ENODEV;
		goto unregister;
	}
	pci_lock_rescan_remove();
	pci_scan_child_bus(orvik_root);
	pci_assign_unassigned_bus_resources(orvik_root);
	pci_bus_add_devices(orvik_root);
	pci_unlock_rescan_remove();
	pr_info("orvik_bus: bus %02x with %zu functions, window %pR\n", ORVIK_BUS,
		ARRAY_SIZE(orvik_fns), &orvik_mem);
	return 0;

unregister:
	pci_unregister_driver(&orvik_stub_driver);
release:
	release_resource(&orvik_mem);
unmap:
	memunmap(host_page);
	host_page = NULL;
	return rc;
}

static void __exit orvik_bus_exit(void)
{
	pci_lock_rescan_remove();
	pci_stop_root_bus(orvik_root);
	pci_remove_root_bus(orvik_root);
	pci_unlock_rescan_remove();
	pci_unregister_driver(&orvik_stub_driver);
	release_resource(&orvik_mem);
	memunmap(host_page);
}

module_init(orvik_bus_init);
module_exit(orvik_bus_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Orvik functions on a PCI root bus of their own, for tests");
