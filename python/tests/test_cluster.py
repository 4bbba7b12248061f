"""raylight.dask on a cluster of worker processes, as on a real cluster: the plan goes to the
workers as a small description and every worker imports the engine itself."""

import os
import unittest

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import raylight
import raylight.dask
import support


class OnALocalCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=3, processes=True, threads_per_worker=1,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_workers_light_what_one_call_lights(self):
        grey = support.hills(300, 700, seed=1, top=65535, dtype=np.uint16)
        metres = grey.astype(np.float64) / 20
        metres[::17, 5::9] = np.nan
        cases = [
            ("grey", grey, {"angle": 70, "ray_hmax": 3000}),
            ("metres", metres, {"cell_size": 5.0, "altitude": 15.0}),
        ]
        for name, heights, options in cases:
            darray = da.from_array(heights, chunks=((100, 1, 199), (64, 1, 300, 335)))
            for product in ("light", "hits"):
                with self.subTest(map=name, product=product):
                    result = getattr(raylight.dask, product)(darray, **options)
                    computed = self.client.compute(result).result()
                    np.testing.assert_array_equal(computed,
                                                  getattr(raylight, product)(heights, **options))
        # Three processes of their own lit them.
        workers = set(self.client.run(os.getpid).values())
        self.assertEqual(len(workers), 3)
        self.assertNotIn(os.getpid(), workers)


if __name__ == "__main__":
    unittest.main()
