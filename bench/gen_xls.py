#!/usr/bin/python3
"""Writes a realistic orders workbook in the legacy .xls format (BIFF8) with python3-xlwt.

    gen_xls.py OUT.xls ROWS [SEED]

Same ten columns as bench_gen_xlsx: 订单号, 下单时间 (date-time), 城市, 区域, 客户, 商品, 类别,
数量, 单价 (0.00), 备注 (often absent or a missing-value marker). ROWS is at most 65,535, the
format's limit of 65,536 rows less the header row.
"""
import datetime
import random
import sys

import xlwt

CITIES = ("上海 北京 深圳 广州 成都 杭州 重庆 武汉 西安 苏州 南京 天津 长沙 郑州 东莞 青岛 沈阳 宁波 昆明 合肥 "
          "佛山 无锡 厦门 福州 哈尔滨 济南 温州 南宁 长春 泉州 石家庄 贵阳 南昌 金华 常州 南通 嘉兴 太原 徐州 惠州 "
          "珠海 中山 台州 烟台 兰州 绍兴 海口 大连 乌鲁木齐").split() + ["香港,九龙"]
REGIONS = "华东 华北 华南 华中 西南 西北 东北".split()
SURNAMES = "王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗 郑 梁 谢 宋 唐 许 韩 冯 邓 曹 彭 曾 肖 田 董 袁 潘 于 蒋 蔡".split()
GIVEN = "伟 芳 娜 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀英 霞 平 刚 桂英 华 建国 晓东 宇 浩然 欣怡 子轩 雨涵".split()
PRODUCTS = ["USB-C 数据线, 1米", "无线鼠标", "机械键盘 青轴", '27" 显示器', "笔记本支架", "降噪耳机",
            '"小米" 充电宝 20000mAh', "手机壳", "钢化膜, 两片装", "蓝牙音箱", "智能手表", "电动牙刷",
            "保温杯 500ml", "办公椅", "台灯 LED", "打印纸 A4, 500张", "签字笔 (黑色)", "文件夹",
            "路由器 Wi-Fi 6", "移动硬盘 2TB", "U盘 64GB", "摄像头 1080p", "麦克风", "HDMI 线, 2米"]
CATEGORIES = "数码配件 电脑外设 办公用品 家用电器 食品饮料 日用百货 服饰鞋包 网络设备".split()
NOTES = ["NA", "null", "请尽快发货", "周末送货,提前电话", '客户备注:"易碎",轻放', "发票抬头：上海某某科技有限公司", "已付款"]


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: gen_xls.py OUT.xls ROWS [SEED]")
    out, rows = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20240101)
    if rows > 65535:
        sys.exit("gen_xls.py: at most 65535 data rows")
    city_weights = [1 / (i + 1) ** 0.8 for i in range(len(CITIES))]
    product_weights = [1 / (i + 1) ** 0.8 for i in range(len(PRODUCTS))]
    date_style = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss")
    price_style = xlwt.easyxf(num_format_str="0.00")

    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("订单")
    for c, h in enumerate(["订单号", "下单时间", "城市", "区域", "客户", "商品", "类别", "数量", "单价", "备注"]):
        ws.write(0, c, h)
    cities = rng.choices(range(len(CITIES)), city_weights, k=rows)
    products = rng.choices(range(len(PRODUCTS)), product_weights, k=rows)
    base = datetime.datetime(2024, 1, 1)
    for i in range(rows):
        r = i + 1
        city, product = cities[i], products[i]
        ws.write(r, 0, 202400000001 + i)
        ws.write(r, 1, base + datetime.timedelta(seconds=rng.randrange(366 * 86400)), date_style)
        ws.write(r, 2, CITIES[city])
        ws.write(r, 3, REGIONS[city % len(REGIONS)])
        name = rng.choice(SURNAMES) + rng.choice(GIVEN) + (rng.choice(GIVEN) if rng.random() < 0.3 else "")
        ws.write(r, 4, name)
        ws.write(r, 5, PRODUCTS[product])
        ws.write(r, 6, CATEGORIES[product % len(CATEGORIES)])
        ws.write(r, 7, rng.randint(1, 5))
        ws.write(r, 8, rng.randrange(99, 300099) / 100, price_style)
        if rng.random() < 0.45:
            ws.write(r, 9, rng.choice(NOTES))
        if r % 1000 == 0:
            ws.flush_row_data()
    wb.save(out)
    print(rows)


if __name__ == "__main__":
    main()
